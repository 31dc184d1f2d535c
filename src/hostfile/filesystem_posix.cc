// OSFileSystem on POSIX: plain system calls, each error worded "<op> <path>: <reason>".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "base/path.h"
#include "base/random.h"
#include "base/syserror.h"
#include "hostfile/filesystem.h"
#include "hostfile/memory_hint.h"

namespace tavik {
namespace {

// Name clashes are rare (32 random bits); a directory that keeps clashing is not usable.
constexpr int kCreateTempAttempts = 100;
// What ReadFile asks for first when the file's size is not known.
constexpr size_t kReadStep = 64 * 1024;

Error lastError(std::string_view op, std::string_view subject) {
  return SystemError(op, subject, LastSystemCode());
}

// Writes all of `bytes`, resuming after short writes and interrupted calls.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

class PosixTempFile final : public TempFile {
 public:
  PosixTempFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~PosixTempFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  const std::string& Name() const override { return name_; }

  Status Write(std::string_view bytes) override {
    if (fd_ < 0) return Fail(closedError("write"));
    if (!writeAll(fd_, bytes)) return Fail(lastError("write", name_));
    return {};
  }

  Status Sync() override {
    if (fd_ < 0) return Fail(closedError("sync"));
    if (::fsync(fd_) != 0) return Fail(lastError("sync", name_));
    return {};
  }

  Status Close() override {
    if (fd_ < 0) return Fail(closedError("close"));
    int fd = std::exchange(fd_, -1);
    // The descriptor is gone after close even when it reports an error; never retry it.
    if (::close(fd) != 0) return Fail(lastError("close", name_));
    return {};
  }

 private:
  Error closedError(std::string_view op) const {
    return Error(std::string(op) + " " + name_ + ": file already closed");
  }

  int fd_;
  std::string name_;
};

}  // namespace

Status OSFileSystem::Chmod(const std::string& path, FileMode mode) {
  // Only the permission bits (and set-id/sticky); the type bits of a Stat result are ignored.
  if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
    return Fail(lastError("chmod", path));
  }
  return {};
}

Result<std::unique_ptr<TempFile>> OSFileSystem::CreateTemp(const std::string& dir,
                                                           const std::string& pattern) {
  if (pattern.find('/') != std::string::npos) {
    return Fail("createtemp " + pattern + ": pattern contains path separator");
  }
  size_t star = pattern.rfind('*');
  std::string prefix = star == std::string::npos ? pattern : pattern.substr(0, star);
  std::string suffix = star == std::string::npos ? "" : pattern.substr(star + 1);
  for (int attempt = 0; attempt < kCreateTempAttempts; ++attempt) {
    std::string name = JoinPath(dir, prefix + std::to_string(RandomUint32()) + suffix);
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_unique<PosixTempFile>(fd, std::move(name));
    if (errno != EEXIST) return Fail(lastError("open", name));
  }
  return Fail(SystemError("createtemp", JoinPath(dir, pattern), EEXIST));
}

Result<std::string> OSFileSystem::ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(lastError("open", path));
  // The reads go straight into the result, never through a buffer of their own. One byte
  // beyond the size lets the first pass see the end of the file; a file that grows meanwhile
  // is read on in doubling steps.
  struct stat st;
  size_t capacity =
      ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : kReadStep;
  std::string bytes;
  size_t got = 0;
  int error = 0;
  for (bool more = true; more; capacity *= 2) {
    bytes.resize_and_overwrite(capacity, [&](char* data, size_t size) {
      if (size - got >= kHugePageHintSize) PreferHugePages(data + got, size - got);
      while (got < size) {
        ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          error = n < 0 ? errno : 0;
          more = false;
          break;
        }
        got += static_cast<size_t>(n);
      }
      return got;
    });
  }
  ::close(fd);
  if (error != 0) return Fail(SystemError("read", path, error));
  return bytes;
}

Status OSFileSystem::Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Fail(lastError("remove", path));
  return {};
}

Status OSFileSystem::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(lastError("rename", from + " " + to));
  return {};
}

Result<FileInfo> OSFileSystem::Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(lastError("stat", path));
  return FileInfo{static_cast<FileMode>(st.st_mode)};
}

Status OSFileSystem::WriteFile(const std::string& path, std::string_view bytes, FileMode mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                  static_cast<mode_t>(mode & 07777));
  if (fd < 0) return Fail(lastError("open", path));
  if (!writeAll(fd, bytes)) {
    Error error = lastError("write", path);
    ::close(fd);
    return Fail(std::move(error));
  }
  if (::close(fd) != 0) return Fail(lastError("close", path));
  return {};
}

}  // namespace tavik
