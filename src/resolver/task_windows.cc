#include <windows.h>

#include <memory>
#include <system_error>

#include "resolver/task.h"

namespace tavik {

// A thread of the system's own whose handle is closed at once: detached from the start. A
// detached std::thread goes through winpthreads, whose records of ended detached threads are
// reused by new ones in a way that races when many short-lived tasks start and end at once
// (seen as crashes of the thread start routine on a loaded machine).
void StartNewTaskThread(std::function<void()> run) {
  auto body = std::make_unique<std::function<void()>>(std::move(run));
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID arg) -> DWORD {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(arg));
        (*owned)();
        return 0;
      },
      body.get(), 0, nullptr);
  if (thread == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateThread");
  }
  body.release();
  CloseHandle(thread);
}

// Thread stacks are reserved, not committed, on Windows: one size serves both.
void StartDetachedWorker(std::function<void()> run) { StartNewTaskThread(std::move(run)); }

}  // namespace tavik
