#include "main/hosts_edit.h"

#include <memory>
#include <utility>

#include "base/path.h"
#include "hostfile/filesystem.h"
#include "main/exceptions.h"
#include "platform/hosts_path.h"
#include "platform/process.h"

namespace tavik {
namespace {

// Releases the lock when the command's scope ends, which is after its last output line on
// every way out; the result of Release is of no use to anyone then.
class HeldLock {
 public:
  explicit HeldLock(std::unique_ptr<Lock> lock) : lock_(std::move(lock)) {}
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() {
    // A failure to release is of no use to anyone now, and must not escape a destructor.
    try {
      if (lock_) (void)lock_->Release();
    } catch (...) {
    }
  }

 private:
  std::unique_ptr<Lock> lock_;
};

// The steps under the lock: read, edit, write, report.
int editLocked(Console& console, const std::string& hostsPath, const std::string& exeDir,
               const std::function<void(HostsFile&)>& edit, const std::function<int()>& report) {
  OSFileSystem fs;
  Manager manager = NewManager(fs);
  Result<HostsFile> file = manager.Read(hostsPath);
  if (!file) {
    printError(console, file.error().message());
    return 1;
  }
  edit(*file);
  if (Status written = manager.Write(*file, exeDir); !written) {
    printError(console, written.error().message());
    return 1;
  }
  return report();
}

}  // namespace

HostsEnvironment SystemHostsEnvironment() {
  return HostsEnvironment{
      .hostsFilePath = [] { return GetHostsFilePath(); },
      .executablePath = [] { return ExecutablePath(); },
      .acquireLock = [](const std::string& dir,
                        const std::string& hostsPath) { return Acquire(dir, hostsPath); },
  };
}

void printError(Console& console, const std::string& message) {
  console.err.Write("Error: " + message + "\n");
}

int editHostsFile(Console& console, const HostsEnvironment& env,
                  const std::function<void(HostsFile&)>& edit, const std::function<int()>& report) {
  Result<std::string> hostsPath = env.hostsFilePath();
  if (!hostsPath) {
    printError(console, hostsPath.error().message());
    return 1;
  }
  Result<std::string> exePath = env.executablePath();
  if (!exePath) {
    printError(console, "determining executable path: " + exePath.error().message());
    return 1;
  }
  const std::string exeDir = DirName(*exePath);
  Result<std::unique_ptr<Lock>> acquired = env.acquireLock(exeDir, *hostsPath);
  if (!acquired) {
    printError(console, acquired.error().message());
    return 1;
  }
  HeldLock lock(std::move(*acquired));
  // Caught here, so that the error line comes while the lock is still held, like every
  // other; the unwinding has already removed the temporary file and the backup.
  try {
    return editLocked(console, *hostsPath, exeDir, edit, report);
  } catch (const std::exception& e) {
    printException(console, e);
    return 1;
  }
}

}  // namespace tavik
