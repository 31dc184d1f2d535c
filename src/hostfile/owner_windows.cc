// CopyOwner and CopyAttributes on Windows: the new hosts file gets the old one's security
// descriptor (owner, group, access list, mandatory integrity label) and its attributes, so
// that an edit never widens or narrows who may change the file.
#include <windows.h>

#include <string>
#include <utility>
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

// Opens the file for its security descriptor alone, to read it or to set its label; the
// right to set the label is asked for only when one must be set. (GetFileSecurityW is no
// use here: wine asks for no access at all for a label.)
HANDLE openForSecurity(const std::string& path, DWORD access) {
  return CreateFileW(Utf8ToWide(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A security descriptor with the file's mandatory integrity label and nothing else.
Result<std::vector<unsigned char>> labelOf(const std::string& path) {
  HANDLE file = openForSecurity(path, READ_CONTROL);
  if (file == INVALID_HANDLE_VALUE) return Fail(SystemError("open", path, LastSystemCode()));
  DWORD size = 0;
  GetKernelObjectSecurity(file, LABEL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<unsigned char> descriptor(size);
  const bool read = size != 0 && GetKernelObjectSecurity(file, LABEL_SECURITY_INFORMATION,
                                                         descriptor.data(), size, &size);
  const DWORD code = GetLastError();
  CloseHandle(file);
  if (!read) return Fail(SystemError("getlabel", path, code));
  return descriptor;
}

bool hasLabel(std::vector<unsigned char>& descriptor) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL sacl = nullptr;
  return GetSecurityDescriptorSacl(descriptor.data(), &present, &sacl, &defaulted) && present &&
         sacl != nullptr && sacl->AceCount > 0;
}

Status setLabel(const std::string& path, PSECURITY_DESCRIPTOR descriptor) {
  enableRestorePrivilege();
  HANDLE file = openForSecurity(path, WRITE_OWNER);
  if (file == INVALID_HANDLE_VALUE) return Fail(SystemError("open", path, LastSystemCode()));
  const bool set = SetKernelObjectSecurity(file, LABEL_SECURITY_INFORMATION, descriptor);
  const DWORD code = GetLastError();
  CloseHandle(file);
  if (!set) return Fail(SystemError("setlabel", path, code));
  return {};
}

}  // namespace

Status OSFileSystem::CopyAttributes(const std::string& from, const std::string& to) {
  Result<std::vector<unsigned char>> wanted = labelOf(from);
  if (!wanted) return Fail(std::move(wanted.error()));
  Result<std::vector<unsigned char>> present = labelOf(to);
  if (!present) return Fail(std::move(present.error()));
  // Most files have none, and then nothing is asked of the system.
  if (!hasLabel(*wanted) && !hasLabel(*present)) return {};
  if (hasLabel(*wanted)) return setLabel(to, wanted->data());
  // A label that the new file took from its directory goes: an empty list stands for none.
  SECURITY_DESCRIPTOR none;
  ACL empty;
  if (!InitializeSecurityDescriptor(&none, SECURITY_DESCRIPTOR_REVISION) ||
      !InitializeAcl(&empty, sizeof empty, ACL_REVISION) ||
      !SetSecurityDescriptorSacl(&none, TRUE, &empty, FALSE)) {
    return Fail(SystemError("setlabel", to, LastSystemCode()));
  }
  return setLabel(to, &none);
}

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
