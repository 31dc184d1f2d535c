#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/file_time_posix.h"
#include "base/path.h"
#include "base/retry_posix.h"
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

// The machine-wide lock is an flock on the directory that holds the hosts file. A directory
// rather than the file itself: the file is replaced by a rename on every write, so a lock on
// it would be a lock on a file that is gone, and opening a hosts file that is a FIFO or a
// device could block or do something; the directory stays while files come and go in it.
// The directory of the final target of a link, where the rename happens. No program we know
// of takes an flock on /etc (locks of fcntl and lockf are apart from flock's on Linux), so
// no other program is waited for. The kernel drops the flock when the process ends, however
// it ends. The descriptor is -1 when the file system keeps no locks.
class posixMachineLock final : public MachineLock {
 public:
  explicit posixMachineLock(int fd) : fd_(fd) {}
  ~posixMachineLock() override {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

// The directory where the hosts file is replaced: that of its final target when it is a
// link. A path that cannot be resolved is taken as given; the read reports what is wrong.
std::string hostsDirectory(const std::string& hostsPath) {
  char resolved[PATH_MAX];
  if (::realpath(hostsPath.c_str(), resolved) != nullptr) return DirName(resolved);
  return DirName(hostsPath);
}

// The first bytes of a lock file are enough: ours holds a process id and a line feed.
constexpr size_t kIdentityBytes = 32;

LockIdentity identityOf(const struct stat& st) {
  return LockIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), {}};
}

int openFile(const std::string& path, int flags, mode_t mode = 0) {
  return RetryOnEINTR([&] { return open(path.c_str(), flags | O_CLOEXEC, mode); });
}

}  // namespace

Result<LockIdentity> OSLockSystem::CreateExclusive(const std::string& path,
                                                   std::string_view content) {
  int fd = openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return Fail(SystemError("open", path, LastSystemCode()));
  // The lock counts as taken whatever happens to its content.
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n =
        RetryOnEINTR([&] { return write(fd, content.data() + done, content.size() - done); });
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  struct stat st = {};
  LockIdentity identity;
  if (RetryOnEINTR([&] { return fstat(fd, &st); }) == 0) identity = identityOf(st);
  identity.content = content.substr(0, done);
  close(fd);
  return identity;
}

Result<LockIdentity> OSLockSystem::Identify(const std::string& path) {
  // Never blocks on a FIFO put in the lock's place, and never follows a link: neither is ours.
  int fd = openFile(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return Fail(SystemError("open", path, LastSystemCode()));
  struct stat st;
  if (RetryOnEINTR([&] { return fstat(fd, &st); }) != 0) {
    Error error = SystemError("stat", path, LastSystemCode());
    close(fd);
    return Fail(std::move(error));
  }
  LockIdentity identity = identityOf(st);
  if (S_ISREG(st.st_mode)) {
    char bytes[kIdentityBytes];
    ssize_t n = RetryOnEINTR([&] { return read(fd, bytes, sizeof bytes); });
    if (n > 0) identity.content.assign(bytes, static_cast<size_t>(n));
  }
  close(fd);
  return identity;
}

FileKind OSLockSystem::KindOf(const std::string& path) {
  struct stat st;
  if (RetryOnEINTR([&] { return lstat(path.c_str(), &st); }) != 0) {
    return errno == ENOENT ? FileKind::kMissing : FileKind::kUnknown;
  }
  if (S_ISLNK(st.st_mode) && RetryOnEINTR([&] { return stat(path.c_str(), &st); }) != 0) {
    return errno == ENOENT ? FileKind::kDanglingLink : FileKind::kUnknown;
  }
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

Result<WallTime> OSLockSystem::ModTime(const std::string& path) {
  struct stat st;
  if (RetryOnEINTR([&] { return stat(path.c_str(), &st); }) != 0) {
    return Fail(SystemError("stat", path, LastSystemCode()));
  }
  return WallTimeOf(st.st_mtim);
}

Status OSLockSystem::Remove(const std::string& path) {
  if (unlink(path.c_str()) != 0) return Fail(SystemError("remove", path, LastSystemCode()));
  return {};
}

Result<std::unique_ptr<BreakGuard>> OSLockSystem::TryClaimGuard(const std::string& path) {
  // A few rounds cover a holder that removed the file between our open and our flock.
  for (int round = 0; round < 3; ++round) {
    int fd = openFile(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
    if (fd < 0) return Fail(SystemError("open", path, LastSystemCode()));
    if (RetryOnEINTR([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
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

Result<std::unique_ptr<MachineLock>> OSLockSystem::TryClaimMachineLock(
    const std::string& hostsPath) {
  const std::string dir = hostsDirectory(hostsPath);
  int fd = openFile(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return Fail(SystemError("open", dir, LastSystemCode()));
  if (RetryOnEINTR([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
    return std::make_unique<posixMachineLock>(fd);
  }
  const int code = errno;
  close(fd);
  if (code == EWOULDBLOCK) return nullptr;
  // A file system without flock (NFS without local locks refuses one on a descriptor that
  // is not open for writing, as a directory's never is): the lock file alone keeps runs
  // apart there, as it always did, rather than no run working at all.
  if (code == ENOLCK || code == EBADF || code == EOPNOTSUPP || code == EINVAL) {
    return std::make_unique<posixMachineLock>(-1);
  }
  return Fail(SystemError("flock", dir, code));
}

int OSLockSystem::ProcessId() { return static_cast<int>(getpid()); }

}  // namespace tavik
