#include <windows.h>

#include "base/syserror.h"
#include "platform/hosts_path.h"
#include "platform/process.h"

namespace tavik {

Result<std::string> CheckHostsFile(const std::string& path) {
  // Opening with no access rights asks only for the file's status; without
  // FILE_FLAG_OPEN_REPARSE_POINT the open follows links to their target, and the backup
  // semantics flag lets a directory be opened too.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return path;
  }
  unsigned long code = LastSystemCode();
  if (KindOfSystemCode(code) == ErrorKind::kNotExist) {
    return Fail("file does not exist: " + path, ErrorKind::kNotExist);
  }
  return FailWrap("accessing hosts file", SystemError("stat", path, code));
}

Result<std::string> GetHostsFilePath() {
  return CheckHostsFile(WindowsHostsPath(GetEnv("SystemRoot")));
}

}  // namespace tavik
