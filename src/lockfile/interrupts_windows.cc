#include <windows.h>

#include <mutex>

#include "lockfile/interrupts.h"
#include "lockfile/interrupts_windows.h"

namespace tavik {
namespace {

// The control handler runs on a thread of its own that the system starts for each event, so
// plain locking serves.
std::mutex sectionMutex;
int depth = 0;
bool pending = false;
// Set while no section is open; a handler for the closing of the console waits for it,
// though in the end the process ends before.
HANDLE sectionEnded = nullptr;

}  // namespace

BOOL WINAPI deferConsoleControl(DWORD event) {
  std::unique_lock lock(sectionMutex);
  // Outside the section the next handler decides, in the end the system's own, which ends
  // the process at once.
  if (depth == 0) return FALSE;
  pending = true;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Closing the console, logging off or shutting down: the system ends the process as soon
  // as this returns (or when its own time limit of a few seconds has passed), so the handler
  // waits for the section's end, which ends the process itself.
  HANDLE ended = sectionEnded;
  lock.unlock();
  WaitForSingleObject(ended, INFINITE);
  return TRUE;
}

void BeginDeferredInterrupts() {
  {
    std::lock_guard lock(sectionMutex);
    if (depth++ > 0) return;
    pending = false;
    if (sectionEnded == nullptr) sectionEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(sectionEnded);
  }
  // Outside the lock: the system may be calling handlers right now, under its own lock.
  SetConsoleCtrlHandler(deferConsoleControl, TRUE);
}

void EndDeferredInterrupts() {
  bool interrupted = false;
  {
    std::lock_guard lock(sectionMutex);
    if (depth == 0 || --depth > 0) return;
    interrupted = pending;
    pending = false;
  }
  // What the system's own handler does for every console event. A handler waiting for the
  // closing of the console ends with the process.
  if (interrupted) TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  SetEvent(sectionEnded);
  SetConsoleCtrlHandler(deferConsoleControl, FALSE);
}

bool InterruptPending() {
  std::lock_guard lock(sectionMutex);
  return pending;
}

}  // namespace tavik
