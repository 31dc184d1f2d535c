// OSFileSystem against a real scratch directory, on every platform.
#include "hostfile/filesystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "base/path.h"
#include "hostfile/block_scan.h"
#include "hostfile/managed.h"
#include "testing/fake_filesystem.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

using test::ReadTestFile;
using test::ScopedTempDir;
using test::WriteTestFile;
using testing::UnorderedElementsAre;

constexpr FileMode kOwnerWrite = 0200;

// Bytes that show any piece out of place: no two neighbouring windows look alike.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  return bytes;
}

// The file as Scan hands it out, each byte taken from the one piece that has it away from
// the overlap, and every overlap checked against the piece before.
class Reassembler final : public ScanVisitor {
 public:
  bool Piece(uint64_t offset, std::string_view bytes) override {
    if (offset > text.size() || text.size() - offset > kScanOverlap) ++faults;
    if (offset < text.size() && text.substr(offset) != bytes.substr(0, text.size() - offset)) {
      ++faults;
    }
    if (offset + bytes.size() > text.size()) text.append(bytes.substr(text.size() - offset));
    ++pieces;
    return true;
  }
  std::string text;
  int pieces = 0;
  int faults = 0;
};

// It owns a string, which a scan abandoned under it would leak: fine for these scans of files
// that stay whole, and refused where the hosts file is scanned.
static_assert(!AbandonableVisitor<Reassembler>);

class OSFileSystemTest : public testing::Test {
 protected:
  ScopedTempDir dir_;
  OSFileSystem fs_;

  template <typename R>
  void expectError(const R& status, const std::string& prefix, ErrorKind kind) {
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().message().starts_with(prefix)) << status.error().message();
    EXPECT_EQ(status.error().kind(), kind) << status.error().message();
  }
  std::unique_ptr<SourceFile> open(const std::string& path) {
    Result<std::unique_ptr<SourceFile>> source = fs_.Open(path);
    EXPECT_TRUE(source.has_value()) << source.error().message();
    return source ? std::move(*source) : nullptr;
  }
};

// A file of the fake scanned as a file that cannot be mapped is, through ScanByReading in
// pieces of `piece` bytes; from `dryAt` on, its reads bring nothing, against their promise.
class ReadingSource final : public SourceFile {
 public:
  ReadingSource(std::unique_ptr<SourceFile> file, size_t piece, uint64_t dryAt = UINT64_MAX)
      : file_(std::move(file)), piece_(piece), dryAt_(dryAt) {}
  const std::string& Name() const override { return file_->Name(); }
  uint64_t Size() const override { return file_->Size(); }
  Result<std::string_view> Read(uint64_t offset, size_t max) override {
    if (offset >= dryAt_) return std::string_view();
    return file_->Read(offset, max);
  }
  Status Scan(ScanVisitor& visitor) override { return ScanByReading(*this, visitor, piece_); }
  Status AllowReplace() override { return file_->AllowReplace(); }
  Status Close() override { return file_->Close(); }

 private:
  std::unique_ptr<SourceFile> file_;
  size_t piece_;
  uint64_t dryAt_;
};

std::unique_ptr<SourceFile> openFake(test::FakeFileSystem& fs, const std::string& text) {
  fs.SetFile("/h/hosts", text);
  Result<std::unique_ptr<SourceFile>> file = fs.Open("/h/hosts");
  EXPECT_TRUE(file.has_value());
  return file ? std::move(*file) : nullptr;
}

// Reads of any size, down to one byte and around the overlap, make the same whole pieces,
// and so the same block, CRs and all, as one look at the whole file.
TEST(ScanByReadingTest, ShortReadsMakeWholePieces) {
  std::string text = "127.0.0.1 localhost\r\n";
  for (int i = 0; i < 40; ++i) text += "0.0.0.0 ads" + std::to_string(i) + ".example\n";
  text += std::string(kStartMarker) + "\n1.1.1.1\ta\n" + std::string(kEndMarker) + "\r\n# end";
  test::FakeFileSystem whole;
  Result<BlockLayout> want = ScanForBlock(*openFake(whole, text));
  ASSERT_TRUE(want.has_value() && want->found && want->lastCR > want->end.begin);
  for (size_t readSize : {0, 1, 10, 63, 64, 65}) {
    for (size_t piece : {kScanOverlap + 1, size_t{100}, size_t{4096}}) {
      SCOPED_TRACE(testing::Message() << "reads of " << readSize << ", pieces of " << piece);
      test::FakeFileSystem fs;
      fs.SetPieceSize(readSize);
      ReadingSource source(openFake(fs, text), piece);
      Reassembler scan;
      ASSERT_TRUE(source.Scan(scan).has_value());
      EXPECT_EQ(scan.text, text);
      EXPECT_EQ(scan.faults, 0);
      const size_t step = piece - kScanOverlap;
      EXPECT_EQ(scan.pieces,
                text.size() <= piece ? 1 : 1 + (text.size() - kScanOverlap - 1) / step);
      Result<BlockLayout> got = ScanForBlock(source);
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->found, want->found);
      EXPECT_EQ(got->start.begin, want->start.begin);
      EXPECT_EQ(got->end.end, want->end.end);
      EXPECT_EQ(got->firstCR, want->firstCR);
      EXPECT_EQ(got->lastCR, want->lastCR);
      EXPECT_EQ(got->endsWithLF, want->endsWithLF);
    }
  }
}

TEST(ScanByReadingTest, Failures) {
  const std::string text(300, 'x');
  const std::string shrank = "read /h/hosts: the file shrank while it was being read";
  struct Case {
    const char* name;
    size_t piece;
    uint64_t dryAt;
    bool truncate;  // cut short by another program after the first read
    std::string message;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"pieces within the overlap", kScanOverlap, UINT64_MAX, false,
       "scan /h/hosts: pieces of 64 bytes cannot pass their overlap", ErrorKind::kOther},
      {"a read that brings nothing", 100, 150, false, shrank, ErrorKind::kChanged},
      {"a file cut short", 100, UINT64_MAX, true, shrank, ErrorKind::kChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeFileSystem fs;
    fs.SetPieceSize(30);
    ReadingSource source(openFake(fs, text), c.piece, c.dryAt);
    if (c.truncate) fs.OnCall(test::FakeOp::kSourceRead, 2, [&fs] { fs.Truncate("/h/hosts", 20); });
    Reassembler scan;
    Status got = source.Scan(scan);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(got.error().kind(), c.kind);
  }
}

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
  const auto age = std::chrono::system_clock::now() - info->modified;
  EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));

  const std::string text = std::string("a\0b\n", 4) + std::string(200000, 'x');
  ASSERT_TRUE(temp.Write(text).has_value());
  ASSERT_TRUE(temp.Sync().has_value());
  ASSERT_TRUE(temp.Close().has_value());
  EXPECT_EQ(ReadTestFile(temp.Name()), text);
  Status again = temp.Close();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "close " + temp.Name() + ": file already closed");
}

// The digits take the place of the last "*" alone; a pattern that could name another
// directory is refused before anything is created.
TEST(TempFileNameTest, DigitsInPlaceOfTheLastStar) {
  const bool windows = kNativePathStyle == PathStyle::kWindows;
  struct Case {
    std::string pattern;
    std::string want;  // the name in "d", or the error
  };
  const Case cases[] = {
      {".tavik-tmp-*", ".tavik-tmp-42"},
      {"a*b*c", "a*b42c"},
      {"*", "42"},
      {"plain", "plain42"},
      {"a/b*", "createtemp a/b*: pattern contains path separator"},
      {"a\\b*", windows ? "createtemp a\\b*: pattern contains path separator" : "a\\b42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Result<std::string> name = TempFileName("d", c.pattern, 42);
    if (c.want.starts_with("createtemp ")) {
      ASSERT_FALSE(name.has_value());
      EXPECT_EQ(name.error().message(), c.want);
    } else {
      EXPECT_EQ(name.value_or("failed"), JoinPath("d", c.want));
    }
  }
  Result<std::unique_ptr<TempFile>> refused = OSFileSystem().CreateTemp("d", "x/*");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "createtemp x/*: pattern contains path separator");
}

// Read and Scan give back every byte, at sizes around the file system's read window, and
// copies of any range land where they belong.
TEST_F(OSFileSystemTest, OpenReadsScansAndCopies) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{1} << 20, (size_t{3} << 20) + 3}) {
    SCOPED_TRACE(size);
    const std::string bytes = patterned(size);
    WriteTestFile(dir_.File("f"), bytes);
    std::unique_ptr<SourceFile> source = open(dir_.File("f"));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Size(), size);

    std::string read;
    while (true) {
      Result<std::string_view> piece = source->Read(read.size(), 1 << 30);
      ASSERT_TRUE(piece.has_value()) << piece.error().message();
      if (piece->empty()) break;
      read.append(*piece);
    }
    EXPECT_TRUE(read == bytes);  // no megabyte diff on failure
    Reassembler scan;
    ASSERT_TRUE(source->Scan(scan).has_value());
    EXPECT_TRUE(scan.text == bytes);
    EXPECT_EQ(scan.faults, 0);

    Result<std::unique_ptr<TempFile>> temp = fs_.CreateTemp(dir_.path(), "t*");
    ASSERT_TRUE(temp.has_value());
    const uint64_t half = size / 2;
    ASSERT_TRUE((*temp)->CopyFrom(*source, half, size - half).has_value());
    ASSERT_TRUE((*temp)->Write("|").has_value());
    ASSERT_TRUE((*temp)->CopyFrom(*source, 0, half).has_value());
    ASSERT_TRUE((*temp)->Close().has_value());
    EXPECT_TRUE(ReadTestFile((*temp)->Name()) == bytes.substr(half) + "|" + bytes.substr(0, half));

    ASSERT_TRUE(fs_.WriteFile(dir_.File("copy"), *source, 0600).has_value());
    EXPECT_TRUE(ReadTestFile(dir_.File("copy")) == bytes);
    ASSERT_TRUE(source->Close().has_value());
    ASSERT_TRUE(source->Close().has_value());  // closing again does nothing
    Result<std::string_view> closed = source->Read(0, 1);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().message(), "read " + dir_.File("f") + ": file already closed");
  }
}

// A copy that reaches past the end of what the file holds fails instead of coming up short.
TEST_F(OSFileSystemTest, CopyPastTheEndFails) {
  WriteTestFile(dir_.File("f"), "0123456789");
  std::unique_ptr<SourceFile> source = open(dir_.File("f"));
  ASSERT_NE(source, nullptr);
  Result<std::unique_ptr<TempFile>> temp = fs_.CreateTemp(dir_.path(), "t*");
  ASSERT_TRUE(temp.has_value());
  Status copied = (*temp)->CopyFrom(*source, 5, 10);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().message(), ShrunkError(dir_.File("f")).message());
}

TEST_F(OSFileSystemTest, OpenRefusesADirectory) {
  Result<std::unique_ptr<SourceFile>> source = fs_.Open(dir_.path());
  ASSERT_FALSE(source.has_value());
  EXPECT_EQ(source.error().message(), "not a regular file (directory)");
}

TEST_F(OSFileSystemTest, WriteFileCreatesAndTruncates) {
  WriteTestFile(dir_.File("long"), "long content\n");
  WriteTestFile(dir_.File("short"), "short");
  std::string path = dir_.File("f");
  for (const char* from : {"long", "short"}) {
    std::unique_ptr<SourceFile> source = open(dir_.File(from));
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(fs_.WriteFile(path, *source, 0600).has_value());
  }
  EXPECT_EQ(ReadTestFile(path), "short");
}

// The mode applies only when the file is created.
TEST_F(OSFileSystemTest, WriteFileModeOnlyOnCreation) {
  WriteTestFile(dir_.File("src"), "x");
  std::unique_ptr<SourceFile> source = open(dir_.File("src"));
  ASSERT_NE(source, nullptr);
  std::string path = dir_.File("ro");
  ASSERT_TRUE(fs_.WriteFile(path, *source, 0444).has_value());
  Result<FileInfo> info = fs_.Stat(path);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->mode & 0777, 0444u);
  EXPECT_EQ(ReadTestFile(path), "x");

  std::string existing = dir_.File("rw");
  WriteTestFile(existing, "old");
  ASSERT_TRUE(fs_.WriteFile(existing, *source, 0444).has_value());
  info = fs_.Stat(existing);
  ASSERT_TRUE(info.has_value());
  EXPECT_NE(info->mode & kOwnerWrite, 0u);
  EXPECT_EQ(ReadTestFile(existing), "x");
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
  // A read-only file still opens, and a mode taken from Stat restores it.
  EXPECT_NE(open(path), nullptr);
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
  ASSERT_TRUE(fs_.SyncDir(dir_.path()).has_value());
  ASSERT_TRUE(fs_.Remove(to).has_value());
  EXPECT_FALSE(std::filesystem::exists(to));
}

// The file read stays readable until it is closed, while a new file replaces it; on Windows
// only once AllowReplace has let it go.
TEST_F(OSFileSystemTest, RenameOverAFileBeingRead) {
  std::string from = dir_.File("from");
  std::string to = dir_.File("to");
  WriteTestFile(from, "new");
  WriteTestFile(to, "old");
  std::unique_ptr<SourceFile> source = open(to);
  ASSERT_NE(source, nullptr);
  Reassembler scan;
  ASSERT_TRUE(source->Scan(scan).has_value());
  ASSERT_TRUE(source->AllowReplace().has_value());
  ASSERT_TRUE(fs_.Rename(from, to).has_value());
  EXPECT_EQ(ReadTestFile(to), "new");
  ASSERT_TRUE(source->Close().has_value());
}

// The identity stays while nothing writes the file, and moves when it grows or is replaced.
TEST_F(OSFileSystemTest, IdentifyTellsAChangedOrReplacedFile) {
  const std::string path = dir_.File("hosts");
  const std::string other = dir_.File("other");
  WriteTestFile(path, "a\n");
  WriteTestFile(other, "a\n");
  Result<FileIdentity> first = fs_.Identify(path);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->size, 2u);
  EXPECT_EQ(fs_.Identify(path).value_or(FileIdentity{}), *first);
  std::unique_ptr<SourceFile> source = open(path);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(fs_.Identify(path).value_or(FileIdentity{}), *first);  // reading changes nothing
  ASSERT_TRUE(source->Close().has_value());
  WriteTestFile(path, "a\nb\n");
  Result<FileIdentity> grown = fs_.Identify(path);
  ASSERT_TRUE(grown.has_value());
  EXPECT_NE(*grown, *first);
  EXPECT_EQ(grown->file, first->file);
  ASSERT_TRUE(fs_.Rename(other, path).has_value());
  EXPECT_NE(fs_.Identify(path).value_or(FileIdentity{}).file, first->file);
  expectError(fs_.Identify(other), "stat " + other + ": ", ErrorKind::kNotExist);
  EXPECT_THAT(fs_.IsMountPoint(path), testing::Optional(false));
}

// An overwrite keeps the file and cuts it to the new length, longer or shorter.
TEST_F(OSFileSystemTest, OverwriteInPlace) {
  const std::string path = dir_.File("hosts");
  const std::string text = dir_.File("text");
  WriteTestFile(path, "old text\n");
  const uint64_t file = fs_.Identify(path).value_or(FileIdentity{}).file;
  for (const char* bytes : {"a longer new text\n", "short\n"}) {
    WriteTestFile(text, bytes);
    std::unique_ptr<SourceFile> source = open(text);
    ASSERT_NE(source, nullptr);
    Status written = fs_.Overwrite(path, *source);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(ReadTestFile(path), bytes);
    EXPECT_EQ(fs_.Identify(path).value_or(FileIdentity{}).file, file);
  }
  std::unique_ptr<SourceFile> source = open(text);
  ASSERT_NE(source, nullptr);
  expectError(fs_.Overwrite(dir_.File("absent"), *source), "open " + dir_.File("absent") + ": ",
              ErrorKind::kNotExist);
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

TEST_F(OSFileSystemTest, ListDirAndFinalPathOfAPlainFile) {
  WriteTestFile(dir_.File("a"), "");
  WriteTestFile(dir_.File(".tavik-tmp-1"), "");
  std::filesystem::create_directory(dir_.File("d"));
  Result<std::vector<std::string>> names = fs_.ListDir(dir_.path());
  ASSERT_TRUE(names.has_value()) << names.error().message();
  EXPECT_THAT(*names, UnorderedElementsAre("a", ".tavik-tmp-1", "d"));
  EXPECT_EQ(fs_.FinalPath(dir_.File("a")).value_or(""), dir_.File("a"));
  // A missing file is Open's to report.
  EXPECT_EQ(fs_.FinalPath(dir_.File("absent")).value_or(""), dir_.File("absent"));
}

TEST_F(OSFileSystemTest, MissingFileErrors) {
  std::string p = dir_.File("absent");
  std::string q = dir_.File("other");
  WriteTestFile(q, "x");
  std::unique_ptr<SourceFile> source = open(q);
  ASSERT_NE(source, nullptr);
  expectError(fs_.Open(p), "open " + p + ": ", ErrorKind::kNotExist);
  expectError(fs_.Stat(p), "stat " + p + ": ", ErrorKind::kNotExist);
  expectError(fs_.Chmod(p, 0644), "chmod " + p + ": ", ErrorKind::kNotExist);
  expectError(fs_.Remove(p), "remove " + p + ": ", ErrorKind::kNotExist);
  expectError(fs_.Rename(p, q), "rename " + p + " " + q + ": ", ErrorKind::kNotExist);
  expectError(fs_.ListDir(p), "opendir " + p + ": ", ErrorKind::kNotExist);
  // The copy names what could not be created ("open" on Linux; Windows copies with
  // CopyFileW, and says "copy" with both paths).
  Status written = fs_.WriteFile(JoinPath(p, "f"), *source, 0600);
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().message().find(JoinPath(p, "f") + ": "), std::string::npos)
      << written.error().message();
  EXPECT_EQ(written.error().kind(), ErrorKind::kNotExist);
  expectError(fs_.CopyOwner(p, q), "stat " + p + ": ", ErrorKind::kNotExist);
}

}  // namespace
}  // namespace tavik
