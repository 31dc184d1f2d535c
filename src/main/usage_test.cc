#include "main/usage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"

namespace tavik {
namespace {

// The exact text is pinned once, by the end-to-end test of the program's output
// (tests/e2e/tavik_e2e.py); this one checks its shape.
TEST(UsageTest, WritesTheThirtySevenLinesInOnePiece) {
  // Counts the pieces, so that the text cannot interleave with another stream's lines.
  class CountingSink final : public TextSink {
   public:
    void Write(std::string_view utf8) override {
      text += utf8;
      ++writes;
    }
    std::string text;
    int writes = 0;
  } sink;
  printUsage(sink);
  EXPECT_EQ(sink.writes, 1);

  std::vector<std::string> lines = Split(sink.text, "\n");
  ASSERT_EQ(lines.size(), 38u);  // 37 lines, each ended by a line feed
  EXPECT_EQ(lines.back(), "");
  for (size_t i = 0; i < 37; ++i) {
    const bool ascii =
        std::all_of(lines[i].begin(), lines[i].end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    EXPECT_EQ(ascii, i != 10) << "line " << i + 1;
  }
}

}  // namespace
}  // namespace tavik
