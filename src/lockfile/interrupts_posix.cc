#include <atomic>
#include <csignal>
#include <iterator>
#include <mutex>

#include "lockfile/interrupts.h"

namespace tavik {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignalCount = std::size(kSignals);

// The handler may run on any thread, the resolver's included, and touches only these two.
std::atomic<int> pendingSignal{0};
std::atomic<bool> deferring{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Written by Begin while no handler of ours is installed, read-only until the next Begin.
struct sigaction savedActions[kSignalCount];
bool installed[kSignalCount];

// Serialises Begin and End; never taken by the handler.
std::mutex sectionMutex;
int depth = 0;

size_t indexOf(int sig) {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == sig) return i;
  }
  return 0;
}

// Async-signal-safe: atomics, sigaction and raise only.
extern "C" void recordInterrupt(int sig) {
  int none = 0;
  pendingSignal.compare_exchange_strong(none, sig);
  if (!deferring.load()) {
    // The section ended while this handler was on its way, after End had looked for a
    // recorded signal: it takes effect now. It is blocked while this handler runs, so it
    // arrives, under the disposition it had before the section, as soon as the handler returns.
    sigaction(sig, &savedActions[indexOf(sig)], nullptr);
    raise(sig);
  }
}

bool ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

void BeginDeferredInterrupts() {
  std::lock_guard lock(sectionMutex);
  if (depth++ > 0) return;
  pendingSignal.store(0);
  deferring.store(true);
  struct sigaction ours = {};
  ours.sa_handler = recordInterrupt;
  // Restarted calls spare the file system and the resolver's sockets an EINTR.
  ours.sa_flags = SA_RESTART;
  sigemptyset(&ours.sa_mask);
  for (int sig : kSignals) sigaddset(&ours.sa_mask, sig);
  for (size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], nullptr, &savedActions[i]);
    // A signal ignored from the start (nohup, a background job) is not ours to deliver.
    installed[i] = !ignored(savedActions[i]);
    if (installed[i]) sigaction(kSignals[i], &ours, nullptr);
  }
}

void EndDeferredInterrupts() {
  int sig = 0;
  {
    std::lock_guard lock(sectionMutex);
    if (depth == 0 || --depth > 0) return;
    // Cleared before the handlers go, so that a handler still on its way delivers its
    // signal itself (see recordInterrupt).
    deferring.store(false);
    for (size_t i = 0; i < kSignalCount; ++i) {
      if (installed[i]) sigaction(kSignals[i], &savedActions[i], nullptr);
    }
    sig = pendingSignal.exchange(0);
  }
  // With the default action restored this ends the process; it returns only when the
  // disposition before the section was a handler of someone else's.
  if (sig != 0) raise(sig);
}

bool InterruptPending() { return pendingSignal.load() != 0; }

}  // namespace tavik
