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

// One read, edit and write.
Status editOnce(Manager& manager, const std::string& hostsPath, const std::string& exeDir,
                const std::function<void(HostsFile&)>& edit) {
  Result<HostsFile> file = manager.Read(hostsPath);
  if (!file) return Fail(std::move(file.error()));
  edit(*file);
  return manager.Write(*file, exeDir);
}

// The steps under the lock: clear what killed runs left, then read, edit, write, report. A
// write that finds the file changed by another program since it was read has replaced
// nothing: the whole edit is done again from a fresh read, so that the file ends up the
// other program's with the edit on top.
int editLocked(Console& console, FileSystem& fs, const std::string& hostsPath,
               const std::string& exeDir, const std::function<void(HostsFile&)>& edit,
               const std::function<int()>& report) {
  Manager manager = NewManager(fs);
  manager.RemoveStaleTemps(hostsPath);
  for (int attempt = 1;; ++attempt) {
    Status edited = editOnce(manager, hostsPath, exeDir, edit);
    if (edited) return report();
    if (!edited.error().Is(ErrorKind::kChanged)) {
      printError(console, edited.error().message());
      return 1;
    }
    if (attempt == kEditAttempts) {
      printError(console, "editing hosts file " + hostsPath +
                              ": another program changed it during each of " +
                              std::to_string(kEditAttempts) +
                              " attempts; it is left as that program wrote it");
      return 1;
    }
  }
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
    OSFileSystem system;
    FileSystem& fs = env.fileSystem != nullptr ? *env.fileSystem : system;
    return editLocked(console, fs, *hostsPath, exeDir, edit, report);
  } catch (const std::exception& e) {
    printException(console, e);
    return 1;
  }
}

}  // namespace tavik
