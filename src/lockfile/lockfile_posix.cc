#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/syserror.h"
#include "lockfile/lock_system.h"

namespace tavik {

namespace {

// The guard is an flock on an open file. It is removed while still locked, so a claimant
// that opened the old file just before must notice that it locked a file no longer in the
// directory: TryClaimGuard compares the open file with the one the path names.
class posixGuard final : public BreakGuard {
 public:
  posixGuard(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~posixGuard() override {
    unlink(path_.c_str());
    close(fd_);
  }

 private:
  std::string path_;
  int fd_;
};

}  // namespace

Status OSLockSystem::CreateExclusive(const std::string& path, std::string_view content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(SystemError("open", path, LastSystemCode()));
  // The lock counts as taken whatever happens to its content.
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return {};
}

Result<WallTime> OSLockSystem::ModTime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Fail(SystemError("stat", path, LastSystemCode()));
  auto since_epoch =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return WallTime(std::chrono::duration_cast<WallTime::duration>(since_epoch));
}

Status OSLockSystem::Remove(const std::string& path) {
  if (unlink(path.c_str()) != 0) return Fail(SystemError("remove", path, LastSystemCode()));
  return {};
}

std::unique_ptr<BreakGuard> OSLockSystem::TryClaimGuard(const std::string& path) {
  // A few rounds cover a holder that removed the file between our open and our flock.
  for (int round = 0; round < 3; ++round) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return nullptr;
    }
    struct stat opened, named;
    if (fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      return std::make_unique<posixGuard>(path, fd);
    }
    close(fd);
  }
  return nullptr;
}

int OSLockSystem::ProcessId() { return static_cast<int>(getpid()); }

}  // namespace tavik
