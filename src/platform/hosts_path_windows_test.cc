#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/syserror.h"
#include "platform/hosts_path.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

using test::ScopedTempDir;
using test::WriteTestFile;

// Sets (or with nullopt removes) a variable of this process, restoring the old value at the
// end of the test. Wine forces SystemRoot for new processes only, so a test changes it here.
class ScopedEnv {
 public:
  ScopedEnv(const std::wstring& name, const std::optional<std::wstring>& value) : name_(name) {
    wchar_t buf[32768];
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(name_.c_str(), buf, 32768);
    if (n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = std::wstring(buf, n);
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  void Set(const std::optional<std::wstring>& value) {
    SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

TEST(GetHostsFilePathTest, FollowsSystemRoot) {
  ScopedTempDir dir;
  std::filesystem::create_directories(std::filesystem::path(dir.path()) / "System32" / "drivers" /
                                      "etc");
  std::string want = dir.path() + "\\System32\\drivers\\etc\\hosts";
  WriteTestFile(want, "");
  ScopedEnv env(L"SystemRoot", Utf8ToWide(dir.path()));

  auto got = GetHostsFilePath();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, want);

  // A trailing backslash is kept, and the doubled separator still names the same file.
  env.Set(Utf8ToWide(dir.path() + "\\"));
  got = GetHostsFilePath();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, dir.path() + "\\\\System32\\drivers\\etc\\hosts");
}

TEST(GetHostsFilePathTest, MissingFileUnderSystemRoot) {
  ScopedTempDir dir;
  // Names of variables match without regard to case.
  ScopedEnv env(L"SYSTEMROOT", Utf8ToWide(dir.path()));
  auto got = GetHostsFilePath();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "file does not exist: " + dir.path() + "\\System32\\drivers\\etc\\hosts");
}

TEST(GetHostsFilePathTest, UnsetSystemRootUsesTheDefaultWindowsDirectory) {
  ScopedEnv env(L"SystemRoot", std::nullopt);
  EXPECT_EQ(GetEnv("SystemRoot"), std::nullopt);
  auto got = GetHostsFilePath();
  // Wine's prefix has a hosts file there; a real Windows machine has one as well.
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "C:\\Windows\\System32\\drivers\\etc\\hosts");
}

TEST(CheckHostsFileTest, OtherFailuresWrapTheSystemCause) {
  // A wildcard makes the name invalid, which is not the same as absent.
  ScopedTempDir dir;
  std::string path = dir.File("ho*ts");
  auto got = CheckHostsFile(path);
  ASSERT_FALSE(got.has_value());
  const std::string prefix = "accessing hosts file: stat " + path + ": ";
  EXPECT_EQ(got.error().message().substr(0, prefix.size()), prefix) << got.error().message();
  EXPECT_GT(got.error().message().size(), prefix.size());
  ASSERT_NE(got.error().cause(), nullptr);
  EXPECT_FALSE(got.error().Is(ErrorKind::kNotExist));
}

TEST(GetEnvTest, TellsUnsetFromEmptyAndReadsLongValues) {
  ScopedEnv env(L"TAVIK_TEST_VARIABLE", std::nullopt);
  EXPECT_EQ(GetEnv("TAVIK_TEST_VARIABLE"), std::nullopt);
  env.Set(L"");
  EXPECT_EQ(GetEnv("tavik_test_variable"), std::optional<std::string>(""));
  std::string longValue(1000, 'v');
  longValue += "\xc3\xa4";  // one non-ASCII character, to see the UTF-8 conversion
  env.Set(Utf8ToWide(longValue));
  EXPECT_EQ(GetEnv("TAVIK_TEST_VARIABLE"), std::optional<std::string>(longValue));
}

}  // namespace
}  // namespace tavik
