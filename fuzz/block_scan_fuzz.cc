// The scan for the managed block, over any bytes, in the three ways a file reaches it: in
// one piece (a mapped file), in pieces of any size, and through the reading path of a file
// that cannot be mapped, whose reads bring as few bytes as the input chooses.
//
// Properties: the three give the same layout; the CRs and the last line end are where a
// plain search finds them; and the reading path hands out every byte once, in whole pieces
// of the size asked for, each beginning the overlap before the end of the one before.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "hostfile/block_scan.h"
#include "testing/fake_filesystem.h"

namespace tavik::fuzz {
namespace {

constexpr const char* kHostsPath = "/etc/hosts";

// A file that cannot be mapped: each read brings the next of `reads` bytes (in turn, at
// least one), and the scan goes through ScanByReading.
class ShortReadFile final : public SourceFile {
 public:
  ShortReadFile(std::string bytes, std::vector<size_t> reads, size_t piece)
      : bytes_(std::move(bytes)), reads_(std::move(reads)), piece_(piece) {}
  const std::string& Name() const override { return name_; }
  uint64_t Size() const override { return bytes_.size(); }
  Result<std::string_view> Read(uint64_t offset, size_t max) override {
    if (offset >= bytes_.size()) return std::string_view();
    const size_t n = std::min({max, bytes_.size() - offset, reads_[next_++ % reads_.size()]});
    return std::string_view(bytes_).substr(offset, n);
  }
  Status Scan(ScanVisitor& visitor) override { return ScanByReading(*this, visitor, piece_); }
  Status AllowReplace() override { return {}; }
  Status Close() override { return {}; }

 private:
  const std::string name_ = kHostsPath;
  std::string bytes_;
  std::vector<size_t> reads_;
  size_t piece_;
  size_t next_ = 0;
};

// Checks each piece against the file and against the piece before it.
class PieceChecker final : public ScanVisitor {
 public:
  PieceChecker(std::string_view file, size_t piece) : file_(file), piece_(piece) {}
  bool Piece(uint64_t offset, std::string_view bytes) override {
    Check(offset == next_, "each piece begins the overlap before the end of the one before");
    Check(bytes.size() == std::min<uint64_t>(piece_, file_.size() - offset),
          "every piece but the last is whole");
    Check(bytes == file_.substr(offset, bytes.size()), "a piece holds the file's bytes");
    next_ = offset + bytes.size() - kScanOverlap;
    end_ = offset + bytes.size();
    return true;
  }
  uint64_t end() const { return end_; }

 private:
  std::string_view file_;
  size_t piece_;
  uint64_t next_ = 0;
  uint64_t end_ = 0;
};

std::string Show(const BlockLayout& l) {
  std::string out = "size " + std::to_string(l.size) + " found " + std::to_string(l.found) +
                    " start " + std::to_string(l.start.begin) + "-" + std::to_string(l.start.end) +
                    " end " + std::to_string(l.end.begin) + "-" + std::to_string(l.end.end) +
                    " LF " + std::to_string(l.endsWithLF) + " CR " + std::to_string(l.firstCR) +
                    "," + std::to_string(l.lastCR);
  return l.corrupt ? out + " corrupt: " + l.corrupt->message() : out;
}

BlockLayout ScanOrStop(SourceFile& file, const char* what) {
  Result<BlockLayout> layout = ScanForBlock(file);
  Check(layout.has_value(), what, layout ? "" : layout.error().message());
  return *layout;
}

BlockLayout ScanFake(const std::string& bytes, size_t pieceSize) {
  test::FakeFileSystem fs;
  fs.SetFile(kHostsPath, bytes);
  fs.SetPieceSize(pieceSize);
  Result<std::unique_ptr<SourceFile>> file = fs.Open(kHostsPath);
  Check(file.has_value(), "the file opens");
  return ScanOrStop(**file, "a file in pieces is scanned");
}

void RunOne(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Pieces just past the overlap up to a few times it, and reads from one byte up.
  const size_t step = in.ConsumeIntegralInRange<size_t>(1, 300);
  const size_t piece = kScanOverlap + in.ConsumeIntegralInRange<size_t>(1, 300);
  std::vector<size_t> reads(in.ConsumeIntegralInRange<size_t>(1, 4));
  for (size_t& n : reads) n = in.ConsumeIntegralInRange<size_t>(1, 400);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  const BlockLayout whole = ScanFake(bytes, 0);
  const std::string want = Show(whole);
  const size_t cr = bytes.find('\r');
  const size_t lastCR = bytes.rfind('\r');
  Check(whole.size == bytes.size() && whole.firstCR == (cr == std::string::npos ? kNoOffset : cr) &&
            whole.lastCR == (lastCR == std::string::npos ? kNoOffset : lastCR) &&
            whole.endsWithLF == (!bytes.empty() && bytes.back() == '\n'),
        "the size, the CRs and the last line end are where they are", want);
  Check(!whole.found || (whole.start.end < whole.end.begin && bytes[whole.start.end] == '\n'),
        "a block's start line ends before its end line begins", want);

  const std::string pieces = Show(ScanFake(bytes, step));
  Check(pieces == want, "pieces of any size give what the whole file gives", pieces + "\n" + want);

  ShortReadFile reading(bytes, reads, piece);
  const std::string read = Show(ScanOrStop(reading, "a file read in short reads is scanned"));
  Check(read == want, "short reads give what the whole file gives", read + "\n" + want);
  PieceChecker checker(bytes, piece);
  Status scanned = reading.Scan(checker);
  Check(scanned.has_value() && checker.end() == bytes.size(),
        "the reading path hands out every byte, up to the end");
}

}  // namespace
}  // namespace tavik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavik::fuzz::RunOne(data, size);
  return 0;
}
