#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>

#include "hostfile/filesystem.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

// The exact texts and modes the Linux port shows.
TEST(PosixFileSystemTest, MessagesAndModes) {
  testing::ScopedTempDir dir;
  OSFileSystem fs;
  std::string hosts = dir.File("hosts");
  Result<std::string> missing = fs.ReadFile(hosts);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + hosts + ": No such file or directory");

  Result<std::string> isDir = fs.ReadFile(dir.path());
  ASSERT_FALSE(isDir.has_value());
  EXPECT_EQ(isDir.error().message(), "read " + dir.path() + ": Is a directory");

  // Under the usual umask a wider creation mode would show as 0644.
  mode_t old = ::umask(022);
  Result<std::unique_ptr<TempFile>> temp = fs.CreateTemp(dir.path(), "t*");
  ASSERT_TRUE(fs.WriteFile(dir.File("b"), "x", 0600).has_value());
  ::umask(old);
  ASSERT_TRUE(temp.has_value());
  EXPECT_EQ(fs.Stat((*temp)->Name()).value_or(FileInfo{}).mode, kModeRegular | 0600);
  EXPECT_EQ(fs.Stat(dir.File("b")).value_or(FileInfo{}).mode, kModeRegular | 0600);
}

// A file whose size is not known beforehand (here a pipe, whose size shows as zero) is read
// to its end, past the first read step.
TEST(PosixFileSystemTest, ReadsFilesOfUnknownSize) {
  testing::ScopedTempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string bytes(300000, 'x');
  for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] = '\n';
  std::thread writer([&] { testing::WriteTestFile(fifo, bytes); });
  Result<std::string> read = OSFileSystem().ReadFile(fifo);
  writer.join();
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_TRUE(*read == bytes) << read->size();
}

}  // namespace
}  // namespace tavik
