// OSFileSystem on POSIX: plain system calls, each error worded "<op> <path>: <reason>", and
// each call that a signal can interrupt run again when one does.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "base/file_time_posix.h"
#include "base/path.h"
#include "base/random.h"
#include "base/retry_posix.h"
#include "base/syserror.h"
#include "hostfile/filesystem.h"
#include "hostfile/source_file_posix.h"

namespace tavik {
namespace {

// Name clashes are rare (32 random bits); a directory that keeps clashing is not usable.
constexpr int kCreateTempAttempts = 100;

Error lastError(std::string_view op, std::string_view subject) {
  return SystemError(op, subject, LastSystemCode());
}

int64_t nanosecondsOf(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

const char* typeName(mode_t mode) {
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISDIR(mode)) return "directory";
  return "unknown type";
}

class PosixTempFile final : public TempFile {
 public:
  PosixTempFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~PosixTempFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  const std::string& Name() const override { return name_; }

  Status Write(std::string_view bytes) override {
    if (fd_ < 0) return Fail(ClosedError("write", name_));
    if (!WriteAll(fd_, bytes)) return Fail(lastError("write", name_));
    return {};
  }

  Status CopyFrom(SourceFile& source, uint64_t offset, uint64_t length) override {
    if (fd_ < 0) return Fail(ClosedError("write", name_));
    return CopyRange(source, offset, fd_, name_, length);
  }

  Status Sync() override {
    if (fd_ < 0) return Fail(ClosedError("sync", name_));
    if (RetryOnEINTR([&] { return ::fsync(fd_); }) != 0) return Fail(lastError("sync", name_));
    return {};
  }

  Status Close() override {
    if (fd_ < 0) return Fail(ClosedError("close", name_));
    int fd = std::exchange(fd_, -1);
    // The descriptor is gone after close even when it reports an error; never retry it.
    if (::close(fd) != 0) return Fail(lastError("close", name_));
    return {};
  }

 private:
  int fd_;
  std::string name_;
};

// Opens `path` for reading with `flags`, flushes it to stable storage and closes it. For a
// directory EINVAL is no failure: a file system that has nothing to flush for directories.
Status syncPath(const std::string& path, int flags) {
  int fd = RetryOnEINTR([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags); });
  if (fd < 0) return Fail(lastError("open", path));
  const int synced = RetryOnEINTR([&] { return ::fsync(fd); });
  const int code = errno;
  ::close(fd);
  const bool nothingToFlush = (flags & O_DIRECTORY) != 0 && code == EINVAL;
  if (synced != 0 && !nothingToFlush) return Fail(SystemError("sync", path, code));
  return {};
}

}  // namespace

Status OSFileSystem::Chmod(const std::string& path, FileMode mode) {
  // Only the permission bits (and set-id/sticky); the type bits of a Stat result are ignored.
  const auto bits = static_cast<mode_t>(mode & 07777);
  if (RetryOnEINTR([&] { return ::chmod(path.c_str(), bits); }) != 0) {
    return Fail(lastError("chmod", path));
  }
  return {};
}

Status OSFileSystem::CopyOwner(const std::string& from, const std::string& to) {
  struct stat st;
  if (RetryOnEINTR([&] { return ::stat(from.c_str(), &st); }) != 0) {
    return Fail(lastError("stat", from));
  }
  if (RetryOnEINTR([&] { return ::chown(to.c_str(), st.st_uid, st.st_gid); }) != 0) {
    return Fail(
        lastError("chown", to + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid)));
  }
  return {};
}

Result<std::unique_ptr<TempFile>> OSFileSystem::CreateTemp(const std::string& dir,
                                                           const std::string& pattern) {
  for (int attempt = 0; attempt < kCreateTempAttempts; ++attempt) {
    Result<std::string> named = TempFileName(dir, pattern, RandomUint32());
    if (!named) return Fail(std::move(named.error()));
    std::string name = std::move(*named);
    int fd = RetryOnEINTR(
        [&] { return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
    if (fd >= 0) return std::make_unique<PosixTempFile>(fd, std::move(name));
    if (errno != EEXIST) return Fail(lastError("open", name));
  }
  return Fail(SystemError("createtemp", JoinPath(dir, pattern), EEXIST));
}

Result<std::string> OSFileSystem::FinalPath(const std::string& path) {
  struct stat st;
  // Whatever keeps lstat from answering, Open reports in its own words.
  if (RetryOnEINTR([&] { return ::lstat(path.c_str(), &st); }) != 0 || !S_ISLNK(st.st_mode)) {
    return path;
  }
  char resolved[PATH_MAX];
  while (::realpath(path.c_str(), resolved) == nullptr) {
    if (errno != EINTR) return Fail(lastError("realpath", path));
  }
  return std::string(resolved);
}

Result<FileIdentity> OSFileSystem::Identify(const std::string& path) {
  struct stat st;
  if (RetryOnEINTR([&] { return ::stat(path.c_str(), &st); }) != 0) {
    return Fail(lastError("stat", path));
  }
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size), nanosecondsOf(st.st_mtim),
                      nanosecondsOf(st.st_ctim)};
}

Result<bool> OSFileSystem::IsMountPoint(const std::string& path) {
  struct statx stx;
  if (RetryOnEINTR([&] { return ::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &stx); }) !=
      0) {
    return Fail(lastError("stat", path));
  }
  // Kernels before 5.8 do not say; the rename's EBUSY then tells.
  return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

Result<std::vector<std::string>> OSFileSystem::ListDir(const std::string& dir) {
  DIR* d;
  while ((d = ::opendir(dir.c_str())) == nullptr) {
    if (errno != EINTR) return Fail(lastError("opendir", dir));
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(d)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int code = errno;
  ::closedir(d);
  if (code != 0) return Fail(SystemError("readdir", dir, code));
  return names;
}

Result<std::unique_ptr<SourceFile>> OSFileSystem::Open(const std::string& path) {
  // The type is checked before the open, as opening a FIFO waits for a writer and opening a
  // device can have effects of its own; and again on what was opened (without waiting, for
  // the case of a FIFO put there in between), which is what counts.
  struct stat st;
  if (RetryOnEINTR([&] { return ::stat(path.c_str(), &st); }) != 0) {
    return Fail(lastError("open", path));
  }
  if (!S_ISREG(st.st_mode)) return Fail(NotRegularError(typeName(st.st_mode)));
  int fd = RetryOnEINTR([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return Fail(lastError("open", path));
  if (RetryOnEINTR([&] { return ::fstat(fd, &st); }) != 0 || !S_ISREG(st.st_mode)) {
    Error error =
        S_ISREG(st.st_mode) ? lastError("stat", path) : NotRegularError(typeName(st.st_mode));
    ::close(fd);
    return Fail(std::move(error));
  }
  return std::make_unique<PosixSourceFile>(fd, path, static_cast<uint64_t>(st.st_size));
}

Status OSFileSystem::Overwrite(const std::string& path, SourceFile& source) {
  // Neither created nor truncated first: the file keeps its blocks, so that the old text
  // can go back into them when the new one finds no room.
  int fd = RetryOnEINTR([&] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); });
  if (fd < 0) return Fail(lastError("open", path));
  Status status = CopyRange(source, 0, fd, path, source.Size());
  if (status &&
      RetryOnEINTR([&] { return ::ftruncate(fd, static_cast<off_t>(source.Size())); }) != 0) {
    status = Fail(lastError("truncate", path));
  }
  if (status && RetryOnEINTR([&] { return ::fsync(fd); }) != 0) {
    status = Fail(lastError("sync", path));
  }
  if (::close(fd) != 0 && status) status = Fail(lastError("close", path));
  return status;
}

Status OSFileSystem::Remove(const std::string& path) {
  if (RetryOnEINTR([&] { return ::unlink(path.c_str()); }) != 0) {
    return Fail(lastError("remove", path));
  }
  return {};
}

Status OSFileSystem::Rename(const std::string& from, const std::string& to) {
  if (RetryOnEINTR([&] { return ::rename(from.c_str(), to.c_str()); }) != 0) {
    return Fail(lastError("rename", from + " " + to));
  }
  return {};
}

Result<FileInfo> OSFileSystem::Stat(const std::string& path) {
  struct stat st;
  if (RetryOnEINTR([&] { return ::stat(path.c_str(), &st); }) != 0) {
    return Fail(lastError("stat", path));
  }
  return FileInfo{static_cast<FileMode>(st.st_mode), WallTimeOf(st.st_mtim)};
}

Status OSFileSystem::SyncDir(const std::string& dir) { return syncPath(dir, O_DIRECTORY); }

// A descriptor open for reading is enough to flush the file.
Status OSFileSystem::SyncFile(const std::string& path) { return syncPath(path, O_NONBLOCK); }

Status OSFileSystem::WriteFile(const std::string& path, SourceFile& source, FileMode mode) {
  const auto bits = static_cast<mode_t>(mode & 07777);
  int fd = RetryOnEINTR(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, bits); });
  if (fd < 0) return Fail(lastError("open", path));
  if (Status copied = CopyRange(source, 0, fd, path, source.Size()); !copied) {
    ::close(fd);
    return copied;
  }
  if (::close(fd) != 0) return Fail(lastError("close", path));
  return {};
}

}  // namespace tavik
