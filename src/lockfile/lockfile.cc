#include "lockfile/lockfile.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "base/path.h"
#include "base/stale_age.h"
#include "base/text.h"
#include "lockfile/lock_system.h"

namespace tavik {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kWaitLimit = 2s;
constexpr std::chrono::nanoseconds kRetryPause = 200ms;

constexpr std::chrono::nanoseconds kGuardPause = 10ms;
constexpr int kGuardAttempts = 50;

// The guard is claimed with a short wait on release: breakers hold it only while they look
// at one file and remove it.
std::unique_ptr<BreakGuard> claimGuardForRelease(LockSystem& system, const std::string& path) {
  for (int attempt = 0; attempt < kGuardAttempts; ++attempt) {
    Result<std::unique_ptr<BreakGuard>> claimed = system.TryClaimGuard(path);
    if (!claimed) return nullptr;
    if (*claimed) return std::move(*claimed);
    system.Sleep(kGuardPause);
  }
  return nullptr;
}

class fileLock final : public Lock {
 public:
  fileLock(std::string path, std::string guardPath, LockIdentity identity, LockSystem& system)
      : path_(std::move(path)),
        guardPath_(std::move(guardPath)),
        identity_(std::move(identity)),
        system_(system) {}
  fileLock(const fileLock&) = delete;
  fileLock& operator=(const fileLock&) = delete;
  ~fileLock() override {
    machine_.reset();
    endSection();
  }

  void Hold(std::unique_ptr<MachineLock> machine) { machine_ = std::move(machine); }

  Status Release() override {
    // The machine-wide lock goes first: the next run of this installation waits for the lock
    // file all the same, and one of another installation may start at once.
    machine_.reset();
    Status removed = removeIfOurs();
    // Interrupts that came while the lock existed take effect here, the lock gone.
    endSection();
    return removed;
  }

 private:
  // A run that held its lock past the staleness age may have lost it to a later run, which
  // broke it and created its own under the same name; that one must stay. Breakers remove a
  // file only while they hold the break guard, so holding it here makes the check and the
  // removal one step for them. Without the guard (it cannot be made, or stays busy) the
  // check is still made, only not sealed against a breaker in between.
  Status removeIfOurs() {
    std::unique_ptr<BreakGuard> guard;
    try {
      guard = claimGuardForRelease(system_, guardPath_);
    } catch (const std::bad_alloc&) {
      // Releasing is what an allocation failure unwinds to: it goes on without the guard.
    }
    Result<LockIdentity> now = system_.Identify(path_);
    if (!now) {
      // Gone is released; a file that cannot be looked at is not proven ours, and stays.
      if (now.error().Is(ErrorKind::kNotExist)) return {};
      return FailWrap("checking lock file " + path_, std::move(now.error()));
    }
    if (*now != identity_) return {};
    Status removed = system_.Remove(path_);
    if (!removed && !removed.error().Is(ErrorKind::kNotExist)) return removed;
    return {};
  }

  void endSection() {
    if (!inSection_) return;
    inSection_ = false;
    system_.EndDeferredInterrupts();
  }

  const std::string path_;
  const std::string guardPath_;
  const LockIdentity identity_;
  LockSystem& system_;
  std::unique_ptr<MachineLock> machine_;
  bool inSection_ = true;
};

std::string couldNotAcquire(const std::string& path) {
  return "could not acquire lock file " + path + ": another instance may be running";
}

// Strictly more than the staleness age; a modification time in the future is live.
bool isStale(LockSystem& system, const std::string& path) {
  Result<WallTime> modified = system.ModTime(path);
  return modified && system.WallNow() - *modified > kStaleAge;
}

// What is wrong with a name where a lock file or the break guard belongs, or empty when
// nothing is: no run of ours ever makes a directory, a link to nothing or a FIFO there, and
// none ever removes one, so waiting for it to go would only end in "another instance may be
// running", on every run.
std::string_view oddity(FileKind kind) {
  switch (kind) {
    case FileKind::kDirectory:
      return "is a directory";
    case FileKind::kDanglingLink:
      return "is a symbolic link to a missing file";
    case FileKind::kOther:
      return "is not a regular file";
    default:
      return "";
  }
}

// The refusal of the lock at `lockPath` when `path` (the lock or its guard) is odd.
Status refuseOdd(LockSystem& system, const std::string& lockPath, const std::string& path) {
  const std::string_view what = oddity(system.KindOf(path));
  if (what.empty()) return {};
  return Fail("could not acquire lock file " + lockPath + ": " + path + " " + std::string(what));
}

// The lock file keeps out the runs of one installation only: another copy of the program in
// another directory has a lock file of its own. So the holder of the lock file also waits
// for the machine-wide lock of the hosts file, tried as the lock file is, 200 ms apart until
// the same deadline. The lock file exists meanwhile and interrupts are held back; one that
// comes ends the wait at the next try, so that the caller removes the lock file and the
// interrupt takes effect then, not after the whole command.
Result<std::unique_ptr<MachineLock>> claimMachineLock(LockSystem& system,
                                                      const std::string& lockPath,
                                                      const std::string& hostsPath,
                                                      MonotonicTime deadline) {
  for (;;) {
    Result<std::unique_ptr<MachineLock>> claimed = system.TryClaimMachineLock(hostsPath);
    if (!claimed) {
      return FailWrap("could not acquire lock file " + lockPath,
                      Error::Wrap("locking hosts file " + hostsPath, std::move(claimed.error())));
    }
    if (*claimed) return std::move(*claimed);
    if (system.InterruptPending() || system.MonotonicNow() > deadline) {
      return Fail(couldNotAcquire(lockPath));
    }
    system.Sleep(kRetryPause);
  }
}

// The lock file just created, with the machine-wide lock; without it, the lock file goes
// again (and with it the section of deferred interrupts).
Result<std::unique_ptr<Lock>> holdBoth(std::unique_ptr<fileLock> lock, LockSystem& system,
                                       const std::string& lockPath, const std::string& hostsPath,
                                       MonotonicTime deadline) {
  Result<std::unique_ptr<MachineLock>> machine =
      claimMachineLock(system, lockPath, hostsPath, deadline);
  if (!machine) {
    (void)lock->Release();
    return Fail(std::move(machine.error()));
  }
  lock->Hold(std::move(*machine));
  return std::unique_ptr<Lock>(std::move(lock));
}

enum class BreakOutcome { kBroken, kNotNow };

// Breaking a stale lock is a check followed by a removal, and two runs that both saw the
// same stale file could otherwise interleave so that the slower one removes the fresh
// lock the faster one has just created, leaving both believing they hold it. So the check
// is repeated, and the removal made, only while holding the break guard. Only guard
// holders remove a file they did not create, and while one holds it nobody else can
// remove the file it looked at, so the file it removes is the stale one it checked; a
// fresh lock created by an earlier breaker fails the repeated check and is left alone.
// An owner releasing its lock holds the guard too (see fileLock::removeIfOurs), so one that
// held its lock past the staleness age never removes a breaker's fresh lock.
//
// The guard is claimed through the operating system (a lock on an open file on POSIX, a
// file opened without sharing on Windows), not by creating a file that must later be
// removed: a run that dies while holding it gives the claim back with its process, so a
// leftover guard can never block later runs and never needs breaking in turn.
//
// kBroken: the stale file is gone and the create should be tried again at once. kNotNow
// sends the caller down the live path, with its deadline test and pause: that bounds a
// stale file that cannot be removed, and gives another breaker time to finish. An error
// means that no run can ever break a lock here.
Result<BreakOutcome> breakStale(LockSystem& system, const std::string& path,
                                const std::string& guardPath) {
  if (Status odd = refuseOdd(system, path, guardPath); !odd) return Fail(std::move(odd.error()));
  Result<std::unique_ptr<BreakGuard>> claimed = system.TryClaimGuard(guardPath);
  if (!claimed) {
    return FailWrap("could not acquire lock file " + path,
                    Error::Wrap("breaking stale lock", std::move(claimed.error())));
  }
  if (*claimed == nullptr) return BreakOutcome::kNotNow;
  Result<WallTime> modified = system.ModTime(path);
  if (!modified) {
    return modified.error().Is(ErrorKind::kNotExist) ? BreakOutcome::kBroken
                                                     : BreakOutcome::kNotNow;
  }
  if (system.WallNow() - *modified <= kStaleAge) return BreakOutcome::kNotNow;
  Status removed = system.Remove(path);
  return removed || removed.error().Is(ErrorKind::kNotExist) ? BreakOutcome::kBroken
                                                             : BreakOutcome::kNotNow;
}

// One exclusive create, inside the section of deferred interrupts: from the moment the file
// may exist until it is gone again, an interrupt must wait. A create that fails ends the
// section at once, so that the waiting for another run's lock stays interruptible.
Result<LockIdentity> createInSection(LockSystem& system, const std::string& path,
                                     std::string_view content) {
  system.BeginDeferredInterrupts();
  Result<LockIdentity> created = system.CreateExclusive(path, content);
  if (!created) system.EndDeferredInterrupts();
  return created;
}

}  // namespace

Result<std::unique_ptr<Lock>> AcquireWith(const std::string& dir, const std::string& hostsPath,
                                          LockSystem& system) {
  const std::string path = CleanPath(JoinPath(dir, kLockFileName));
  const std::string guardPath = CleanPath(JoinPath(dir, kBreakGuardName));
  const MonotonicTime deadline = system.MonotonicNow() + kWaitLimit;
  const std::string content = std::to_string(system.ProcessId()) + "\n";

  // A removal can report success while the file stays in place (on Windows, a file that
  // another program holds open is only marked for deletion), so the retry without pause
  // after a break is granted once per pause; a stale file met again right after breaking
  // it takes the live path, which keeps the loop bounded by the deadline.
  bool justBroken = false;
  for (;;) {
    Result<LockIdentity> created = createInSection(system, path, content);
    if (created) {
      return holdBoth(std::make_unique<fileLock>(path, guardPath, std::move(*created), system),
                      system, path, hostsPath, deadline);
    }
    if (!created.error().Is(ErrorKind::kExist)) {
      return FailWrap("creating lock file " + path, std::move(created.error()));
    }
    if (Status odd = refuseOdd(system, path, path); !odd) return Fail(std::move(odd.error()));
    if (!justBroken && isStale(system, path)) {
      Result<BreakOutcome> outcome = breakStale(system, path, guardPath);
      if (!outcome) return Fail(std::move(outcome.error()));
      if (*outcome == BreakOutcome::kBroken) {
        justBroken = true;
        continue;
      }
    }
    justBroken = false;
    if (system.MonotonicNow() > deadline) {
      return Fail(couldNotAcquire(path));
    }
    system.Sleep(kRetryPause);
  }
}

Result<std::unique_ptr<Lock>> Acquire(const std::string& dir, const std::string& hostsPath) {
  // Never destroyed, so a lock still held while the process shuts down can be released.
  static OSLockSystem* const system = new OSLockSystem;
  return AcquireWith(dir, hostsPath, *system);
}

std::string MachineLockName(std::string_view finalPath) {
  // A mutex name holds no backslash after its namespace and at most 260 characters, so the
  // path is hashed (64-bit FNV-1a over its case-folded UTF-8). Two files that met on one
  // name would only wait for each other.
  uint64_t hash = 0xcbf29ce484222325;
  for (unsigned char byte : FoldCase(finalPath)) {
    hash = (hash ^ byte) * 0x100000001b3;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("Global\\tavik-hosts-") + hex;
}

}  // namespace tavik
