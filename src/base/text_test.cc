#include "base/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

TEST(TextTest, ClassifiesRunes) {
  struct Case {
    char32_t rune;
    bool space;
    bool print;
  };
  const Case cases[] = {
      {U' ', true, true},     {U'\t', true, false},     {U'\r', true, false},
      {U'a', false, true},    {0x7F, false, false},     {0x85, true, false},  // NEL
      {0xA0, true, false},    {0x1680, true, false},    {0x2028, true, false},
      {0x3000, true, false},  {0x200B, false, false},   {0xFEFF, false, false},
      {0x00E9, false, true},  {0x2192, false, true},    {0x0301, false, true},   // mark
      {0x1F600, false, true}, {0xE000, false, false},   {0x0378, false, false},  // unassigned
      {0xD800, false, false}, {0x10FFFF, false, false}, {0x110000, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSpace(c.rune), c.space) << std::hex << static_cast<uint32_t>(c.rune);
    EXPECT_EQ(IsPrint(c.rune), c.print) << std::hex << static_cast<uint32_t>(c.rune);
  }
}

TEST(TextTest, ToLower) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"DELETE", "delete"},
      {"MiXeD 123 .-_", "mixed 123 .-_"},
      {"\u00C0\u00C9\u00DE", "\u00E0\u00E9\u00FE"},
      {"\u0130", "i\u0307"},             // the one unconditional multi-rune mapping
      {"\u212A", "k"},                   // Kelvin sign
      {"\u1E9E", "\u00DF"},              // capital sharp s
      {"\u01C5", "\u01C6"},              // title-case digraph
      {"\u13A0", "\uAB70"},              // Cherokee lower case lies above the upper
      {"\U00010400", "\U00010428"},      // Deseret, four bytes each
      {"\u1C90", "\u10D0"},              // Georgian Mtavruli
      {"\u0391\u03A3", "\u03B1\u03C2"},  // sigma ending a word
      {"\u03A3", "\u03C3"},              // alone: nothing cased before it
      {"\u03A3\u0391", "\u03C3\u03B1"},  // starts a word
      {"\u0391\u03A3\u0391", "\u03B1\u03C3\u03B1"},
      {"\u0391'\u03A3 x", "\u03B1'\u03C2 x"},          // case-ignorable apostrophe before it
      {"\u0391\u03A3'\u0391", "\u03B1\u03C3'\u03B1"},  // ... and after it, then a letter
      {"1\u03A3", "1\u03C3"},
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},                       // invalid bytes pass through
      {"\xE2\x82Z", "\xE2\x82z"},  // truncated sequence, byte by byte
      {"\xC0\xC1", "\xC0\xC1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToLower(c.in), c.want) << Quote(c.in);
}

TEST(TextTest, EqualFoldAgreesWithFoldCase) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Example.COM", "example.com", true},
      {"example.com", "example.co", false},
      {"\u212A", "k", true},       // Kelvin sign
      {"\u017F", "S", true},       // long s
      {"\u1E9E", "\u00DF", true},  // status S folding
      {"\u00DF", "ss", false},     // full folding is not used
      {"\u03A3", "\u03C2", true},
      {"\u01C4", "\u01C5", true},
      {"\u0130", "i", false},  // only a full or Turkic folding exists
      {"\u13A0", "\uAB70", true},
      {"\U00010400", "\U00010428", true},
      {"\xFF", "\xFF", true},
      {"\xFF", "\xFE", false},    // invalid bytes are distinct runes
      {"\xFF", "\uFFFD", false},  // and not the replacement character
      {"a\xC3", "A\xC3", true},
      {"\xC3", "\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.a) + " vs " + Quote(c.b));
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal);
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal);
    EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.equal);
  }
  EXPECT_EQ(FoldCase("WWW.\u212Aelvin.\u00C9"), "www.kelvin.\u00E9");
}

// Escape is Quote without the quotes around it.
TEST(TextTest, QuoteAndEscape) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\u00E9\u2192\U0001F600\uFFFD", "\"\u00E9\u2192\U0001F600\uFFFD\""},
      {"\u0085\u00A0\u200B\uE000\u0378", R"("\u0085\u00a0\u200b\ue000\u0378")"},
      {"\U000E0001\U0010FFFF", R"("\U000e0001\U0010ffff")"},
      {"\xFF", R"("\xff")"},
      {"\xE2\x82", R"("\xe2\x82")"},                  // truncated
      {"\xC0\x80", R"("\xc0\x80")"},                  // overlong NUL
      {"\xE0\x9F\xBF", R"("\xe0\x9f\xbf")"},          // overlong U+07FF
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
      {"\xF0\x9F\x98"
       "A",
       R"("\xf0\x9f\x98A")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want);
    EXPECT_EQ(Escape(c.in), c.want.substr(1, c.want.size() - 2));
  }
  EXPECT_EQ(JoinEscaped({"ns1.example.", "ns\x1b[2J.", "a\\b."}, ", "),
            R"(ns1.example., ns\x1b[2J., a\\b.)");
}

TEST(TextTest, TrimAndFields) {
  const std::string spaces = " \t\u00A0\u3000\n";
  EXPECT_EQ(TrimSpace(spaces + "a b" + spaces), "a b");
  EXPECT_EQ(TrimSpace(spaces), "");
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(TrimSpace("\u200Bx\u200B"), "\u200Bx\u200B");  // zero width space is not White_Space
  EXPECT_EQ(TrimSpace("\xFF \xA0"), "\xFF \xA0");          // a stray byte is no space
  EXPECT_EQ(TrimSpace("x\u2029"), "x");

  EXPECT_THAT(Fields(spaces + "10.0.0.1\thost\u2003alias  " + spaces),
              ElementsAre("10.0.0.1", "host", "alias"));
  EXPECT_THAT(Fields(spaces), IsEmpty());
  EXPECT_THAT(Fields("a\xC2"), ElementsAre("a\xC2"));
}

TEST(TextTest, SplitAndJoin) {
  struct Case {
    std::string text;
    std::string separator;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", ",", {""}},
      {"a", ",", {"a"}},
      {"a,b,", ",", {"a", "b", ""}},
      {",,", ",", {"", "", ""}},
      {"a::b:c", "::", {"a", "b:c"}},
      {"a\u00E9\xFF", "", {"a", "\u00E9", "\xFF"}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Split(c.text, c.separator), ElementsAreArray(c.want)) << Quote(c.text);
    if (!c.separator.empty()) {
      EXPECT_EQ(Join(c.want, c.separator), c.text);
    }
  }
}

}  // namespace
}  // namespace tavik
