#include "hostfile/block_scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hostfile/managed.h"
#include "testing/fake_filesystem.h"

namespace tavik {
namespace {

const std::string kStart(kStartMarker);
const std::string kEnd(kEndMarker);

struct Span {
  uint64_t begin, end;
};

// The lines as the manager's reading rules make them, with where each lies in the bytes.
void splitLines(const std::string& text, Lines* lines, std::vector<Span>* spans) {
  for (size_t at = 0; at < text.size();) {
    size_t lf = text.find('\n', at);
    size_t stop = lf == std::string::npos ? text.size() : lf;
    size_t end = stop;
    while (end > at && text[end - 1] == '\r') --end;
    lines->push_back(text.substr(at, end - at));
    spans->push_back({at, stop});
    at = stop + 1;
  }
}

// ScanForBlock must find, in the bytes, what ParseManagedBlock finds in the lines: the same
// block or the same error, and the CRs where they are; whatever the size of the pieces.
void expectAgreement(const std::string& text) {
  Lines lines;
  std::vector<Span> spans;
  splitLines(text, &lines, &spans);
  Result<ParsedBlock> want = ParseManagedBlock(lines);
  for (size_t piece : {0, 1, 7, 64, 1000}) {
    SCOPED_TRACE(testing::Message() << "pieces of " << piece);
    test::FakeFileSystem fs;
    fs.SetFile("/h/hosts", text);
    fs.SetPieceSize(piece);
    Result<std::unique_ptr<SourceFile>> source = fs.Open("/h/hosts");
    ASSERT_TRUE(source.has_value());
    Result<BlockLayout> got = ScanForBlock(**source);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->size, text.size());
    EXPECT_EQ(got->endsWithLF, !text.empty() && text.back() == '\n');
    EXPECT_EQ(got->firstCR, text.find('\r') == std::string::npos ? kNoOffset : text.find('\r'));
    EXPECT_EQ(got->lastCR, text.rfind('\r') == std::string::npos ? kNoOffset : text.rfind('\r'));
    if (!want) {
      ASSERT_TRUE(got->corrupt.has_value());
      EXPECT_EQ(got->corrupt->message(), want.error().message());
      EXPECT_EQ(got->corrupt->cause(), nullptr);
      continue;
    }
    ASSERT_FALSE(got->corrupt.has_value()) << got->corrupt->message();
    ASSERT_EQ(got->found, want->found);
    if (!want->found) continue;
    const Span start = spans[want->prefix.size()];
    const Span end = spans[want->prefix.size() + want->managed.size() + 1];
    EXPECT_EQ(got->start.begin, start.begin);
    EXPECT_EQ(got->start.end, start.end);
    EXPECT_EQ(got->end.begin, end.begin);
    EXPECT_EQ(got->end.end, end.end);
  }
}

TEST(ScanForBlockTest, AgreesWithTheLineParser) {
  const std::string legacyStart = "Hostwarden <<-> START CONFIG";
  const std::string legacyEnd = "# Hostwarden <->> END CONFIG";
  const std::vector<std::string> texts = {
      "",
      "\n",
      "127.0.0.1 localhost\n# a < b\n",
      "p\n" + kStart + "\nx\n" + kEnd + "\ns\n",
      kStart + "\n" + kEnd,  // markers alone, the last without LF
      kStart + "\r\r\nx\r\n" + kEnd + "\r\n",
      "p\r\n" + kStart + "\nx\n" + kEnd + "\ns\r\n",
      legacyStart + "\n1.1.1.1\ta\n" + legacyEnd + "\n",  // a stem at the very first byte
      "  " + kStart + " do not edit <<\nx\n<<" + kEnd + "<\n",
      kStart + " " + kStart + "\nx\n" + kEnd + "\n",  // one start line holding the text twice
      "p\n" + kStart + "\n" + kStart + "\n" + kEnd + "\n",
      "p\n" + kEnd + "\n" + kEnd + "\n",
      kStart + kEnd + "\nx\n",
      "a\nb\n" + kEnd + "\nc\nd\n" + kStart + "\n",
      "a\nb\nc\nd\ne\nf\n" + kStart + "\nx\n",
      "a\n" + kEnd,
      "Hostwarden <<-> START CONFI\nHostwarden <->> END CONFIG\n",
      std::string(100, '<') + "\n" + kStart + std::string(100, '<') + "\n" + kEnd + "\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    expectAgreement(text);
  }
}

// In a longer file the marker lines fall at every position relative to the edges of the
// pieces, and the error's line numbers count every line before them.
TEST(ScanForBlockTest, MarkersAnywhereInALongFile) {
  std::string body;
  for (int i = 0; i < 300; ++i) body += "0.0.0.0 ads" + std::to_string(i) + ".example\n";
  for (size_t cut = 0; cut < 80; cut += 3) {
    const size_t at = body.find('\n', 200 + cut) + 1;
    const std::string before = body.substr(0, at);
    const std::string after = body.substr(at);
    SCOPED_TRACE(cut);
    expectAgreement(before + kStart + "\n1.1.1.1\ta\n" + kEnd + "\n" + after);
    expectAgreement(before + kStart + "\n" + after);
    expectAgreement(after + kEnd + "\n" + before + kStart + "\r\n");
  }
}

TEST(ScanForBlockTest, ReadFailure) {
  test::FakeFileSystem fs;
  fs.SetFile("/h/hosts", "x\n");
  fs.FailOn(test::FakeOp::kSourceScan, Error("scan: boom"), 1);
  Result<std::unique_ptr<SourceFile>> source = fs.Open("/h/hosts");
  ASSERT_TRUE(source.has_value());
  Result<BlockLayout> got = ScanForBlock(**source);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "scan: boom");
}

}  // namespace
}  // namespace tavik
