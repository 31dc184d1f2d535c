#include <sys/stat.h>

#include "base/retry_posix.h"
#include "base/syserror.h"
#include "platform/hosts_path.h"

namespace tavik {

Result<std::string> CheckHostsFile(const std::string& path) {
  struct stat st;
  // A signal that interrupts the call says nothing about the file.
  if (RetryOnEINTR([&] { return ::stat(path.c_str(), &st); }) == 0) return path;
  unsigned long code = LastSystemCode();
  if (KindOfSystemCode(code) == ErrorKind::kNotExist) {
    return Fail("file does not exist: " + path, ErrorKind::kNotExist);
  }
  return FailWrap("accessing hosts file", SystemError("stat", path, code));
}

Result<std::string> GetHostsFilePath() { return CheckHostsFile("/etc/hosts"); }

}  // namespace tavik
