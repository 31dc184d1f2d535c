#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/syserror.h"
#include "hostfile/filesystem.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

// Windows keeps no mode: Stat reports one from the read-only attribute.
TEST(WindowsFileSystemTest, ModesAndMessages) {
  test::ScopedTempDir dir;
  OSFileSystem fs;
  std::string path = dir.File("hosts");
  Result<std::unique_ptr<SourceFile>> missing = fs.Open(path);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + path + ": " + SystemMessage(ERROR_FILE_NOT_FOUND));

  test::WriteTestFile(path, "x");
  EXPECT_EQ(fs.Stat(path).value_or(FileInfo{}).mode, kModeRegular | 0666);
  ASSERT_TRUE(fs.Chmod(path, 0400).has_value());
  EXPECT_NE(GetFileAttributesW(Utf8ToWide(path).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(fs.Stat(path).value_or(FileInfo{}).mode, kModeRegular | 0444);
  ASSERT_TRUE(fs.Chmod(path, 0200).has_value());
  EXPECT_EQ(GetFileAttributesW(Utf8ToWide(path).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(fs.Stat(dir.path()).value_or(FileInfo{}).mode & kModeTypeMask, kModeDir);

  // Paths beyond ASCII go through the wide APIs.
  std::string wide = dir.File("h\xC3\xB6sts-\xE2\x82\xAC");
  Result<std::unique_ptr<SourceFile>> source = fs.Open(path);
  ASSERT_TRUE(source.has_value());
  ASSERT_TRUE(fs.WriteFile(wide, **source, 0600).has_value());
  Result<std::unique_ptr<SourceFile>> copy = fs.Open(wide);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ((*copy)->Read(0, 10).value_or(""), "x");
}

// While the file is open for an edit no other program can open it for writing (and so
// neither change nor cut it short under the copy); readers can, and writers again after.
TEST(WindowsFileSystemTest, OpenKeepsWritersOut) {
  test::ScopedTempDir dir;
  OSFileSystem fs;
  const std::wstring path = Utf8ToWide(dir.File("hosts"));
  test::WriteTestFile(dir.File("hosts"), "x");
  auto openFor = [&](DWORD access) {
    HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD code = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return code;
  };
  Result<std::unique_ptr<SourceFile>> source = fs.Open(dir.File("hosts"));
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(openFor(GENERIC_WRITE), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(openFor(GENERIC_READ), 0u);
  ASSERT_TRUE((*source)->Close().has_value());
  EXPECT_EQ(openFor(GENERIC_WRITE), 0u);
}

// A device opens like a file; it is refused all the same.
TEST(WindowsFileSystemTest, OpenRefusesADevice) {
  OSFileSystem fs;
  Result<std::unique_ptr<SourceFile>> source = fs.Open("NUL");
  ASSERT_FALSE(source.has_value());
  EXPECT_EQ(source.error().message(), "not a regular file (character device)");
}

// A symbolic link (a reparse point) is followed to its target, in the path form the
// program uses.
TEST(WindowsFileSystemTest, FinalPathFollowsALink) {
  test::ScopedTempDir dir;
  OSFileSystem fs;
  const std::string target = dir.File("target");
  const std::string link = dir.File("link");
  test::WriteTestFile(target, "x");
  if (!CreateSymbolicLinkW(Utf8ToWide(link).c_str(), Utf8ToWide(target).c_str(), 0)) {
    GTEST_SKIP() << "no symbolic links here: " << SystemMessage(GetLastError());
  }
  Result<std::string> final = fs.FinalPath(link);
  ASSERT_TRUE(final.has_value()) << final.error().message();
  // Wine makes the link, but names a file by the path it was opened with.
  if (*final == link) GTEST_SKIP() << "the system names no link's target";
  EXPECT_EQ(
      CompareStringOrdinal(Utf8ToWide(*final).c_str(), -1, Utf8ToWide(target).c_str(), -1, TRUE),
      CSTR_EQUAL)
      << *final;
}

// What a file's security descriptor says of owner, group and access, as self-relative bytes
// of each part.
struct Security {
  std::string owner, group, dacl;
  bool operator==(const Security&) const = default;
};

Security securityOf(const std::string& path) {
  DWORD size = 0;
  const SECURITY_INFORMATION what =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  GetFileSecurityW(Utf8ToWide(path).c_str(), what, nullptr, 0, &size);
  std::string sd(size, '\0');
  Security out;
  if (!GetFileSecurityW(Utf8ToWide(path).c_str(), what, sd.data(), size, &size)) return out;
  PSID owner = nullptr, group = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  PACL dacl = nullptr;
  if (GetSecurityDescriptorOwner(sd.data(), &owner, &defaulted) && owner != nullptr) {
    out.owner.assign(static_cast<const char*>(owner), GetLengthSid(owner));
  }
  if (GetSecurityDescriptorGroup(sd.data(), &group, &defaulted) && group != nullptr) {
    out.group.assign(static_cast<const char*>(group), GetLengthSid(group));
  }
  if (GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted) && present && dacl) {
    out.dacl.assign(reinterpret_cast<const char*>(dacl), dacl->AclSize);
  }
  return out;
}

// The new file takes the old one's security descriptor (owner, group, access list) and its
// attributes. (Wine derives the access list from the Unix mode and shows the mode's missing
// write bit as the read-only attribute, so a read-only file would carry both over there.)
TEST(WindowsFileSystemTest, CopyOwnerGivesSecurityAndAttributes) {
  test::ScopedTempDir dir;
  OSFileSystem fs;
  const std::string from = dir.File("from");
  const std::string to = dir.File("to");
  test::WriteTestFile(from, "x");
  test::WriteTestFile(to, "y");
  ASSERT_TRUE(
      SetFileAttributesW(Utf8ToWide(from).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  // An access list of its own on the old file: everyone may read it, and nobody more.
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ASSERT_TRUE(
      AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  std::string aclBytes(256, '\0');
  PACL acl = reinterpret_cast<PACL>(aclBytes.data());
  ASSERT_TRUE(InitializeAcl(acl, static_cast<DWORD>(aclBytes.size()), ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ, everyone));
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
  ASSERT_TRUE(SetFileSecurityW(Utf8ToWide(from).c_str(), DACL_SECURITY_INFORMATION, &sd));
  FreeSid(everyone);
  ASSERT_NE(securityOf(from), securityOf(to));

  ASSERT_TRUE(fs.CopyOwner(from, to).has_value());
  EXPECT_EQ(GetFileAttributesW(Utf8ToWide(to).c_str()),
            GetFileAttributesW(Utf8ToWide(from).c_str()));
  EXPECT_EQ(securityOf(to), securityOf(from));
  EXPECT_FALSE(securityOf(from).owner.empty());
}

// A handle for the file's security descriptor (GetFileSecurityW asks wine for no access
// when the label is wanted).
HANDLE openForSecurity(const std::string& path) {
  return CreateFileW(Utf8ToWide(path).c_str(), READ_CONTROL | WRITE_OWNER, FILE_SHARE_READ, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The mandatory integrity label in SDDL ("S:(ML;;NW;;;LW)"), or "" when there is none.
std::wstring labelOf(const std::string& path) {
  HANDLE file = openForSecurity(path);
  DWORD size = 0;
  GetKernelObjectSecurity(file, LABEL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::string sd(size, '\0');
  const bool read =
      GetKernelObjectSecurity(file, LABEL_SECURITY_INFORMATION, sd.data(), size, &size);
  CloseHandle(file);
  LPWSTR text = nullptr;
  if (!read || !ConvertSecurityDescriptorToStringSecurityDescriptorW(
                   sd.data(), SDDL_REVISION_1, LABEL_SECURITY_INFORMATION, &text, nullptr)) {
    return L"unreadable";
  }
  std::wstring out = text;
  LocalFree(text);
  return out == L"S:" ? L"" : out;
}

bool setLabel(const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) {
    return false;
  }
  HANDLE file = openForSecurity(path);
  const bool set = SetKernelObjectSecurity(file, LABEL_SECURITY_INFORMATION, sd);
  CloseHandle(file);
  LocalFree(sd);
  return set;
}

// The label goes over with the file, and one that the new file has and the old lacks goes.
TEST(WindowsFileSystemTest, CopyAttributesGivesTheIntegrityLabel) {
  test::ScopedTempDir dir;
  OSFileSystem fs;
  const std::string from = dir.File("from");
  const std::string to = dir.File("to");
  test::WriteTestFile(from, "x");
  test::WriteTestFile(to, "y");
  Status plain = fs.CopyAttributes(from, to);
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  EXPECT_EQ(labelOf(to), L"");
  const std::string unlabelled = dir.File("unlabelled");
  Status missing = fs.CopyAttributes(unlabelled, to);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            SystemError("open", unlabelled, ERROR_FILE_NOT_FOUND).message());

  const wchar_t* low = L"S:(ML;;NW;;;LW)";
  if (!setLabel(from, low)) {
    GTEST_SKIP() << "no integrity labels here: " << SystemMessage(GetLastError());
  }
  // Wine takes the label and forgets it.
  if (labelOf(from) != low) GTEST_SKIP() << "the system keeps no integrity label on files";
  ASSERT_TRUE(fs.CopyAttributes(from, to).has_value());
  EXPECT_EQ(labelOf(to), low);

  test::WriteTestFile(unlabelled, "z");  // now there, without a label
  ASSERT_TRUE(fs.CopyAttributes(unlabelled, to).has_value());
  EXPECT_EQ(labelOf(to), L"");
}

}  // namespace
}  // namespace tavik
