// OSFileSystem against a real scratch directory, on every platform.
#include "hostfile/filesystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "base/path.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

using testing::ReadTestFile;
using testing::ScopedTempDir;
using testing::WriteTestFile;

constexpr FileMode kOwnerWrite = 0200;

class OSFileSystemTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  OSFileSystem fs_;

  template <typename R>
  void expectError(const R& status, const std::string& prefix, ErrorKind kind) {
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().message().starts_with(prefix)) << status.error().message();
    EXPECT_EQ(status.error().kind(), kind) << status.error().message();
  }
};

TEST_F(OSFileSystemTest, CreateTempWritesSyncsAndCloses) {
  Result<std::unique_ptr<TempFile>> a = fs_.CreateTemp(dir_.path(), ".tavik-tmp-*");
  Result<std::unique_ptr<TempFile>> b = fs_.CreateTemp(dir_.path(), ".tavik-tmp-*");
  ASSERT_TRUE(a.has_value() && b.has_value());
  TempFile& temp = **a;
  const std::string prefix = JoinPath(dir_.path(), ".tavik-tmp-");
  ASSERT_TRUE(temp.Name().starts_with(prefix)) << temp.Name();
  EXPECT_TRUE(std::regex_match(temp.Name().substr(prefix.size()), std::regex("[0-9]+")))
      << temp.Name();
  EXPECT_NE(temp.Name(), (*b)->Name());

  Result<FileInfo> info = fs_.Stat(temp.Name());
  ASSERT_TRUE(info.has_value());
  EXPECT_NE(info->mode & kOwnerWrite, 0u);  // writable by its owner, nothing more is portable

  const std::string text = std::string("a\0b\n", 4) + std::string(200000, 'x');
  ASSERT_TRUE(temp.Write(text).has_value());
  ASSERT_TRUE(temp.Sync().has_value());
  ASSERT_TRUE(temp.Close().has_value());
  EXPECT_EQ(ReadTestFile(temp.Name()), text);
  Status again = temp.Close();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "close " + temp.Name() + ": file already closed");
}

// The reads land straight in the result: sizes at and around its first read step and one
// large enough for the huge-page hint come back byte for byte.
TEST_F(OSFileSystemTest, ReadFileReturnsEveryByte) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{65537}, (size_t{9} << 20) + 3}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    WriteTestFile(dir_.File("f"), bytes);
    Result<std::string> read = fs_.ReadFile(dir_.File("f"));
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_TRUE(*read == bytes) << "size " << size;  // no megabyte diff on failure
  }
}

TEST_F(OSFileSystemTest, CreateTempErrors) {
  std::string missing = dir_.File("missing");
  Result<std::unique_ptr<TempFile>> temp = fs_.CreateTemp(missing, ".tavik-tmp-*");
  ASSERT_FALSE(temp.has_value());
  EXPECT_TRUE(temp.error().message().starts_with("open " + JoinPath(missing, ".tavik-tmp-")))
      << temp.error().message();
  EXPECT_EQ(temp.error().kind(), ErrorKind::kNotExist);

  temp = fs_.CreateTemp(dir_.path(), "sub/x*");
  ASSERT_FALSE(temp.has_value());
  EXPECT_EQ(temp.error().message(), "createtemp sub/x*: pattern contains path separator");
}

TEST_F(OSFileSystemTest, WriteFileCreatesAndTruncates) {
  std::string path = dir_.File("f");
  ASSERT_TRUE(fs_.WriteFile(path, "long content\n", 0600).has_value());
  ASSERT_TRUE(fs_.WriteFile(path, "short", 0600).has_value());
  Result<std::string> bytes = fs_.ReadFile(path);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, "short");
  ASSERT_TRUE(fs_.WriteFile(path, "", 0600).has_value());
  EXPECT_EQ(ReadTestFile(path), "");
}

// The mode applies only when the file is created.
TEST_F(OSFileSystemTest, WriteFileModeOnlyOnCreation) {
  std::string path = dir_.File("ro");
  ASSERT_TRUE(fs_.WriteFile(path, "x", 0444).has_value());
  Result<FileInfo> info = fs_.Stat(path);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->mode & 0777, 0444u);
  EXPECT_EQ(ReadTestFile(path), "x");

  std::string existing = dir_.File("rw");
  WriteTestFile(existing, "old");
  ASSERT_TRUE(fs_.WriteFile(existing, "new", 0444).has_value());
  info = fs_.Stat(existing);
  ASSERT_TRUE(info.has_value());
  EXPECT_NE(info->mode & kOwnerWrite, 0u);
  EXPECT_EQ(ReadTestFile(existing), "new");
}

TEST_F(OSFileSystemTest, ChmodTogglesOwnerWriteAndIgnoresTypeBits) {
  std::string path = dir_.File("f");
  WriteTestFile(path, "x");
  Result<FileInfo> before = fs_.Stat(path);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->mode & kModeTypeMask, kModeRegular);

  ASSERT_TRUE(fs_.Chmod(path, kModeRegular | 0444).has_value());
  Result<FileInfo> ro = fs_.Stat(path);
  ASSERT_TRUE(ro.has_value());
  EXPECT_EQ(ro->mode, kModeRegular | 0444);
  // A read-only file still reads, and a mode taken from Stat restores it.
  EXPECT_EQ(fs_.ReadFile(path).value_or(""), "x");
  ASSERT_TRUE(fs_.Chmod(path, before->mode).has_value());
  EXPECT_EQ(fs_.Stat(path).value_or(FileInfo{}).mode, before->mode);
}

TEST_F(OSFileSystemTest, RenameReplacesAndRemoveDeletes) {
  std::string from = dir_.File("from");
  std::string to = dir_.File("to");
  WriteTestFile(from, "new");
  WriteTestFile(to, "old");
  ASSERT_TRUE(fs_.Rename(from, to).has_value());
  EXPECT_EQ(ReadTestFile(to), "new");
  EXPECT_FALSE(std::filesystem::exists(from));
  ASSERT_TRUE(fs_.Remove(to).has_value());
  EXPECT_FALSE(std::filesystem::exists(to));
}

// A read-only target is replaced as on POSIX; the result keeps the moved file's mode.
TEST_F(OSFileSystemTest, RenameOverReadOnlyTarget) {
  std::string from = dir_.File("from");
  std::string to = dir_.File("to");
  WriteTestFile(from, "new");
  WriteTestFile(to, "old");
  ASSERT_TRUE(fs_.Chmod(to, 0444).has_value());
  ASSERT_TRUE(fs_.Chmod(from, 0444).has_value());
  ASSERT_TRUE(fs_.Rename(from, to).has_value());
  EXPECT_EQ(ReadTestFile(to), "new");
  EXPECT_EQ(fs_.Stat(to).value_or(FileInfo{}).mode & 0777, 0444u);

  // A writable file moved over a read-only one ends up writable.
  WriteTestFile(from, "newer");
  ASSERT_TRUE(fs_.Rename(from, to).has_value());
  EXPECT_EQ(ReadTestFile(to), "newer");
  EXPECT_NE(fs_.Stat(to).value_or(FileInfo{}).mode & kOwnerWrite, 0u);
}

// The clean-up of a failed write removes a temporary file that already has a read-only mode.
TEST_F(OSFileSystemTest, RemoveReadOnlyFile) {
  std::string path = dir_.File("ro");
  WriteTestFile(path, "x");
  ASSERT_TRUE(fs_.Chmod(path, 0444).has_value());
  ASSERT_TRUE(fs_.Remove(path).has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(OSFileSystemTest, MissingFileErrors) {
  std::string p = dir_.File("absent");
  std::string q = dir_.File("other");
  expectError(fs_.ReadFile(p), "open " + p + ": ", ErrorKind::kNotExist);
  expectError(fs_.Stat(p), "stat " + p + ": ", ErrorKind::kNotExist);
  expectError(fs_.Chmod(p, 0644), "chmod " + p + ": ", ErrorKind::kNotExist);
  expectError(fs_.Remove(p), "remove " + p + ": ", ErrorKind::kNotExist);
  expectError(fs_.Rename(p, q), "rename " + p + " " + q + ": ", ErrorKind::kNotExist);
  expectError(fs_.WriteFile(JoinPath(p, "f"), "x", 0600), "open " + JoinPath(p, "f") + ": ",
              ErrorKind::kNotExist);
}

}  // namespace
}  // namespace tavik
