#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/syserror.h"
#include "hostfile/filesystem.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

// Windows keeps no mode: Stat reports one from the read-only attribute.
TEST(WindowsFileSystemTest, ModesAndMessages) {
  testing::ScopedTempDir dir;
  OSFileSystem fs;
  std::string path = dir.File("hosts");
  Result<std::string> missing = fs.ReadFile(path);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + path + ": " + SystemMessage(ERROR_FILE_NOT_FOUND));

  testing::WriteTestFile(path, "x");
  EXPECT_EQ(fs.Stat(path).value_or(FileInfo{}).mode, kModeRegular | 0666);
  ASSERT_TRUE(fs.Chmod(path, 0400).has_value());
  EXPECT_NE(GetFileAttributesW(Utf8ToWide(path).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(fs.Stat(path).value_or(FileInfo{}).mode, kModeRegular | 0444);
  ASSERT_TRUE(fs.Chmod(path, 0200).has_value());
  EXPECT_EQ(GetFileAttributesW(Utf8ToWide(path).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(fs.Stat(dir.path()).value_or(FileInfo{}).mode & kModeTypeMask, kModeDir);

  // Paths beyond ASCII go through the wide APIs.
  std::string wide = dir.File("h\xC3\xB6sts-\xE2\x82\xAC");
  ASSERT_TRUE(fs.WriteFile(wide, "y", 0600).has_value());
  EXPECT_EQ(fs.ReadFile(wide).value_or(""), "y");
  EXPECT_NE(GetFileAttributesW(Utf8ToWide(wide).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace tavik
