// CopyAttributes on Linux: every extended attribute of the old hosts file goes onto the new
// one: the access list (system.posix_acl_access), the security label (security.selinux),
// user.* and trusted.* alike. Dropping the access list would hand its named users' rights
// to the file's group, through the mask that the group bits of the mode show.
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/retry_posix.h"
#include "base/syserror.h"
#include "hostfile/filesystem.h"

namespace tavik {
namespace {

// An attribute that the kernel stores for a new file without being asked: a label that the
// security module chose, which only that module may take away.
constexpr std::string_view kSecurityPrefix = "security.";

// Reads a list or a value whose size the first call tells, again when it grew in between.
// The error is the call's errno.
template <typename Call>
std::expected<std::string, int> readSized(Call call) {
  for (;;) {
    const ssize_t size = RetryOnEINTR([&] { return call(nullptr, 0); });
    if (size < 0) return std::unexpected(errno);
    // A buffer of no size would ask for the size again, not for the bytes.
    if (size == 0) return std::string();
    std::string bytes(static_cast<size_t>(size), '\0');
    const ssize_t got = RetryOnEINTR([&] { return call(bytes.data(), bytes.size()); });
    if (got >= 0) {
      bytes.resize(static_cast<size_t>(got));
      return bytes;
    }
    if (errno != ERANGE) return std::unexpected(errno);
  }
}

// The names of the file's attributes; none where the file system keeps none.
Result<std::vector<std::string>> names(int fd, const std::string& path) {
  std::expected<std::string, int> list =
      readSized([&](char* buf, size_t size) { return ::flistxattr(fd, buf, size); });
  if (!list) {
    if (list.error() == ENOTSUP) return std::vector<std::string>{};
    return Fail(SystemError("listxattr", path, list.error()));
  }
  std::vector<std::string> out;
  for (size_t at = 0; at < list->size();) {
    const size_t end = std::min(list->find('\0', at), list->size());
    if (end > at) out.emplace_back(list->substr(at, end - at));
    at = end + 1;
  }
  return out;
}

Status copyAll(int from, const std::string& fromPath, int to, const std::string& toPath) {
  Result<std::vector<std::string>> wanted = names(from, fromPath);
  if (!wanted) return Fail(std::move(wanted.error()));
  for (const std::string& name : *wanted) {
    std::expected<std::string, int> value = readSized(
        [&](char* buf, size_t size) { return ::fgetxattr(from, name.c_str(), buf, size); });
    // Removed since it was listed: the file no longer has it.
    if (!value && value.error() == ENODATA) continue;
    if (!value) return Fail(SystemError("getxattr", fromPath + " " + name, value.error()));
    if (RetryOnEINTR(
            [&] { return ::fsetxattr(to, name.c_str(), value->data(), value->size(), 0); }) != 0) {
      return Fail(SystemError("setxattr", toPath + " " + name, LastSystemCode()));
    }
  }
  // The directory's default access list, inherited at creation, is not the old file's.
  Result<std::vector<std::string>> present = names(to, toPath);
  if (!present) return Fail(std::move(present.error()));
  for (const std::string& name : *present) {
    if (name.starts_with(kSecurityPrefix) ||
        std::find(wanted->begin(), wanted->end(), name) != wanted->end()) {
      continue;
    }
    if (RetryOnEINTR([&] { return ::fremovexattr(to, name.c_str()); }) != 0 && errno != ENODATA) {
      return Fail(SystemError("removexattr", toPath + " " + name, LastSystemCode()));
    }
  }
  return {};
}

}  // namespace

Status OSFileSystem::CopyAttributes(const std::string& from, const std::string& to) {
  // Read access is all the calls need on either file, and both were just read or written.
  const int source =
      RetryOnEINTR([&] { return ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
  if (source < 0) return Fail(SystemError("open", from, LastSystemCode()));
  const int target = RetryOnEINTR([&] { return ::open(to.c_str(), O_RDONLY | O_CLOEXEC); });
  if (target < 0) {
    Error error = SystemError("open", to, LastSystemCode());
    ::close(source);
    return Fail(std::move(error));
  }
  Status copied = copyAll(source, from, target, to);
  ::close(target);
  ::close(source);
  return copied;
}

}  // namespace tavik
