#include <cerrno>
#include <cstring>

#include "base/syserror.h"

namespace tavik {

ErrorKind KindOfSystemCode(unsigned long code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::kNotExist;
    case EEXIST:
      return ErrorKind::kExist;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::kPermission;
    case ETIMEDOUT:
      return ErrorKind::kTimeout;
    case EBUSY:
      return ErrorKind::kBusy;
    default:
      return ErrorKind::kOther;
  }
}

std::string SystemMessage(unsigned long code) {
  char buf[256];
  // The GNU variant returns a pointer that may or may not be buf.
  const char* text = strerror_r(static_cast<int>(code), buf, sizeof buf);
  return text;
}

unsigned long LastSystemCode() { return static_cast<unsigned long>(errno); }

}  // namespace tavik
