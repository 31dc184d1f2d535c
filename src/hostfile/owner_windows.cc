// CopyOwner on Windows: the new hosts file gets the old one's security descriptor (owner,
// group, access list) and its attributes, so that an edit never widens or narrows who may
// change the file.
#include <windows.h>

#include <string>
#include <vector>

#include "base/syserror.h"
#include "hostfile/filesystem.h"

namespace tavik {
namespace {

constexpr SECURITY_INFORMATION kCopied =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
// The attributes given on; the read-only one is the mode's, which Chmod sets.
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Setting an owner other than oneself needs the restore privilege, which administrators
// hold but do not have enabled. Asked for once; without it the attempt itself says why.
void enableRestorePrivilege() {
  static const bool done = [] {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return true;
    TOKEN_PRIVILEGES wanted = {};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &wanted.Privileges[0].Luid)) {
      AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr);
    }
    CloseHandle(token);
    return true;
  }();
  (void)done;
}

}  // namespace

Status OSFileSystem::CopyOwner(const std::string& from, const std::string& to) {
  const std::wstring wfrom = Utf8ToWide(from);
  const std::wstring wto = Utf8ToWide(to);
  const DWORD attrs = GetFileAttributesW(wfrom.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Fail(SystemError("stat", from, LastSystemCode()));
  DWORD size = 0;
  GetFileSecurityW(wfrom.c_str(), kCopied, nullptr, 0, &size);
  std::vector<unsigned char> descriptor(size);
  if (size == 0 || !GetFileSecurityW(wfrom.c_str(), kCopied, descriptor.data(), size, &size)) {
    return Fail(SystemError("getsecurity", from, LastSystemCode()));
  }
  enableRestorePrivilege();
  if (!SetFileSecurityW(wto.c_str(), kCopied, descriptor.data())) {
    return Fail(SystemError("setsecurity", to, LastSystemCode()));
  }
  const DWORD current = GetFileAttributesW(wto.c_str());
  const DWORD wanted = (attrs & kCopiedAttributes) |
                       (current == INVALID_FILE_ATTRIBUTES ? 0 : current & FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(wto.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted)) {
    return Fail(SystemError("setattributes", to, LastSystemCode()));
  }
  return {};
}

}  // namespace tavik
