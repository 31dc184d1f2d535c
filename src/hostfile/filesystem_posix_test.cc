// What only the Linux port's file system shows: its texts, FIFOs and devices, links, owners,
// extended attributes, and a file cut short under a scan.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "hostfile/filesystem.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

using test::WriteTestFile;

class PosixFileSystemTest : public testing::Test {
 protected:
  test::ScopedTempDir dir_;
  OSFileSystem fs_;
};

TEST_F(PosixFileSystemTest, MessagesAndModes) {
  std::string hosts = dir_.File("hosts");
  Result<std::unique_ptr<SourceFile>> missing = fs_.Open(hosts);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + hosts + ": No such file or directory");

  // Under the usual umask a wider creation mode would show as 0644.
  WriteTestFile(hosts, "x");
  Result<std::unique_ptr<SourceFile>> source = fs_.Open(hosts);
  ASSERT_TRUE(source.has_value());
  mode_t old = ::umask(022);
  Result<std::unique_ptr<TempFile>> temp = fs_.CreateTemp(dir_.path(), "t*");
  ASSERT_TRUE(fs_.WriteFile(dir_.File("b"), **source, 0600).has_value());
  ::umask(old);
  ASSERT_TRUE(temp.has_value());
  EXPECT_EQ(fs_.Stat((*temp)->Name()).value_or(FileInfo{}).mode, kModeRegular | 0600);
  EXPECT_EQ(fs_.Stat(dir_.File("b")).value_or(FileInfo{}).mode, kModeRegular | 0600);
}

// Nothing but a regular file is opened, and a FIFO without a writer is refused at once
// rather than waited on.
TEST_F(PosixFileSystemTest, OpenRefusesWhatIsNotARegularFile) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = dir_.File("sock");
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string path;
    const char* what;
  };
  const Case cases[] = {{fifo, "FIFO"},
                        {"/dev/zero", "character device"},
                        {socketPath, "socket"},
                        {dir_.path(), "directory"}};
  for (const Case& c : cases) {
    Result<std::unique_ptr<SourceFile>> source = fs_.Open(c.path);
    ASSERT_FALSE(source.has_value()) << c.path;
    EXPECT_EQ(source.error().message(), std::string("not a regular file (") + c.what + ")");
  }
  ::close(sock);
}

// A link is followed to its final target, through links to links, relative or not.
TEST_F(PosixFileSystemTest, FinalPathFollowsLinks) {
  std::filesystem::create_directory(dir_.File("real"));
  const std::string target = dir_.File("real/hosts");
  WriteTestFile(target, "x");
  std::filesystem::create_symlink("real/hosts", dir_.File("link1"));
  std::filesystem::create_symlink(dir_.File("link1"), dir_.File("link2"));
  const std::string real = std::filesystem::canonical(target).string();
  EXPECT_EQ(fs_.FinalPath(dir_.File("link1")).value_or(""), real);
  EXPECT_EQ(fs_.FinalPath(dir_.File("link2")).value_or(""), real);

  std::filesystem::create_symlink("nowhere", dir_.File("dangling"));
  Result<std::string> dangling = fs_.FinalPath(dir_.File("dangling"));
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().message(),
            "realpath " + dir_.File("dangling") + ": No such file or directory");
}

TEST_F(PosixFileSystemTest, CopyOwnerGivesOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  const std::string from = dir_.File("from");
  const std::string to = dir_.File("to");
  WriteTestFile(from, "x");
  WriteTestFile(to, "y");
  ASSERT_EQ(::chown(from.c_str(), 1234, 5678), 0);
  ASSERT_TRUE(fs_.CopyOwner(from, to).has_value());
  struct stat st;
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
}

// Values are copied byte for byte, whatever their size; what the old file lacks goes.
TEST_F(PosixFileSystemTest, CopyAttributesMakesTheSameSet) {
  const std::string from = dir_.File("from");
  const std::string to = dir_.File("to");
  WriteTestFile(from, "x");
  WriteTestFile(to, "y");
  const std::string binary("a\0b\n", 4);
  const std::string large(3000, 'v');
  auto set = [](const std::string& path, const char* name, const std::string& value) {
    return ::setxattr(path.c_str(), name, value.data(), value.size(), 0);
  };
  if (set(from, "user.binary", binary) != 0) GTEST_SKIP() << "no user attributes here";
  ASSERT_EQ(set(from, "user.large", large), 0);
  ASSERT_EQ(set(from, "user.empty", ""), 0);
  ASSERT_EQ(set(to, "user.large", "old"), 0);
  ASSERT_EQ(set(to, "user.extra", "gone"), 0);

  ASSERT_TRUE(fs_.CopyAttributes(from, to).has_value());
  auto get = [&](const char* name) {
    std::string value(4096, '\0');
    ssize_t size = ::getxattr(to.c_str(), name, value.data(), value.size());
    value.resize(size < 0 ? 0 : static_cast<size_t>(size));
    return size < 0 ? std::string("missing") : value;
  };
  EXPECT_EQ(get("user.binary"), binary);
  EXPECT_EQ(get("user.large"), large);
  EXPECT_EQ(get("user.empty"), "");
  EXPECT_EQ(get("user.extra"), "missing");

  Status missing = fs_.CopyAttributes(from, dir_.File("absent"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "open " + dir_.File("absent") + ": No such file or directory");
}

// Bytes that vanish under a scan of the mapped file end the scan with an error, not the
// process with SIGBUS; a read after the file was cut short fails likewise.
class Truncator final : public ScanVisitor {
 public:
  explicit Truncator(int fd) : fd_(fd) {}
  bool Piece(uint64_t, std::string_view bytes) override {
    if (::ftruncate(fd_, 0) != 0) return false;
    for (char c : bytes) sum_ += static_cast<unsigned char>(c);
    return true;
  }

 private:
  int fd_;
  unsigned sum_ = 0;
};

static_assert(AbandonableVisitor<Truncator>);

TEST_F(PosixFileSystemTest, AFileCutShortUnderAScan) {
  const std::string path = dir_.File("hosts");
  WriteTestFile(path, std::string(size_t{4} << 20, 'x'));
  Result<std::unique_ptr<SourceFile>> source = fs_.Open(path);
  ASSERT_TRUE(source.has_value());
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  struct sigaction before;
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &before), 0);
  Truncator truncator(fd);
  Status scanned = (*source)->Scan(truncator);
  ASSERT_FALSE(scanned.has_value());
  EXPECT_EQ(scanned.error().message(), ShrunkError(path).message());
  ::close(fd);

  Result<std::string_view> read = (*source)->Read(10, 10);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), ShrunkError(path).message());
  // The fault was ours alone: another one meets whatever handled it before.
  struct sigaction after;
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace tavik
