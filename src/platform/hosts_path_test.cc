/*
 * Checks the Windows path rule, which is pure string work and so needs no Windows, and the
 * existence check on real scratch files. Only behaviour common to the platforms is expected here.
 */
#include "platform/hosts_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace tavik {
namespace {

using test::ScopedTempDir;
using test::WriteTestFile;

// An empty root differs from an unset one: "" gives a path that starts with a backslash, while
// nullopt falls back to C:\Windows.
TEST(WindowsHostsPathTest, AppendsTheFixedTailToSystemRootAsIs) {
  struct Case {
    std::optional<std::string> root;
    std::string want;
  };
  const Case cases[] = {
      {"C:\\Windows", "C:\\Windows\\System32\\drivers\\etc\\hosts"},
      {"", "\\System32\\drivers\\etc\\hosts"},
      {"C:\\Windows\\", "C:\\Windows\\\\System32\\drivers\\etc\\hosts"},
      {"D:\\WinNT", "D:\\WinNT\\System32\\drivers\\etc\\hosts"},
      {"c:/odd path/", "c:/odd path/\\System32\\drivers\\etc\\hosts"},
      {std::nullopt, "C:\\Windows\\System32\\drivers\\etc\\hosts"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsHostsPath(c.root), c.want) << (c.root ? *c.root : "(unset)");
  }
}

TEST(CheckHostsFileTest, ExistingFileGivesItsPath) {
  ScopedTempDir dir;
  std::string path = dir.File("hosts");
  WriteTestFile(path, "127.0.0.1\tlocalhost\n");
  auto got = CheckHostsFile(path);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, path);
}

TEST(CheckHostsFileTest, MissingFileOrDirectoryGivesPlainMessage) {
  ScopedTempDir dir;
  // In the second path the parent directories are missing too, which must read the same as a
  // missing file.
  for (const std::string& path :
       {dir.File("hosts"),
        (std::filesystem::path(dir.File("etc")) / "drivers" / "hosts").string()}) {
    auto got = CheckHostsFile(path);
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error().message(), "file does not exist: " + path);
    EXPECT_EQ(got.error().kind(), ErrorKind::kNotExist);
    // Absence is reported as a plain error, with no system error wrapped inside.
    EXPECT_EQ(got.error().cause(), nullptr);
  }
}

}  // namespace
}  // namespace tavik
