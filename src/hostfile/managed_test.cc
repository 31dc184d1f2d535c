#include "hostfile/managed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hostfile/hostfile.h"

namespace tavik {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::string kStart(kStartMarker);
const std::string kEnd(kEndMarker);
const std::string kLegacyStart = "# Hostwarden <<-> START CONFIG";
const std::string kLegacyEnd = "# Hostwarden <->> END CONFIG";

struct ParseCase {
  const char* name;
  Lines lines;
  std::optional<std::string> error{};  // set: the exact message expected
  Lines prefix{};
  Lines managed{};
  Lines postfix{};
  bool found = false;
};

TEST(ParseManagedBlockTest, Cases) {
  const std::vector<ParseCase> cases = {
      {"no markers",
       {"127.0.0.1 localhost", "", "# c"},
       {},
       {"127.0.0.1 localhost", "", "# c"},
       {},
       {},
       false},
      {"empty file", {}, {}, {}, {}, {}, false},
      {"block with prefix and postfix",
       {"p1", kStart, "1.1.1.1\ta", "", kEnd, "s1", "s2"},
       {},
       {"p1"},
       {"1.1.1.1\ta", ""},
       {"s1", "s2"},
       true},
      {"adjacent markers", {"p", kStart, kEnd}, {}, {"p"}, {}, {}, true},
      {"legacy markers", {kLegacyStart, "x", kLegacyEnd}, {}, {}, {"x"}, {}, true},
      {"decorated and bare marker texts",
       {"  # zoHostwarden <<-> START CONFIG (do not edit)", "x", "zoHostwarden <->> END CONFIG!"},
       {},
       {},
       {"x"},
       {},
       true},
      // Recognition is case-sensitive: these are ordinary lines.
      {"marker text in other case",
       {"# ZOHOSTWARDEN <<-> START CONFIG", "# hostwarden <->> END CONFIG"},
       {},
       {"# ZOHOSTWARDEN <<-> START CONFIG", "# hostwarden <->> END CONFIG"},
       {},
       {},
       false},
      {"legacy and current start",
       {kLegacyStart, kStart, kEnd},
       "managed block is corrupt: duplicate start/end markers found"},
      {"two ends",
       {kStart, kEnd, "x", kLegacyEnd},
       "managed block is corrupt: duplicate start/end markers found"},
      // The duplicate check runs before the missing-end check.
      {"two starts and no end",
       {kStart, kStart},
       "managed block is corrupt: duplicate start/end markers found"},
      {"start without end",
       {"1", "2", "3", "4", "5", "6", kStart, "8"},
       "managed block is corrupt: start marker found at line 7 but no end marker"},
      {"end without start",
       {"1", "2", kEnd},
       "managed block is corrupt: end marker found at line 3 but no start marker"},
      {"end before start",
       {"1", "2", kEnd, "4", kStart},
       "managed block is corrupt: end marker (line 3) appears before start marker (line 5)"},
      {"both markers on one line",
       {"x", kStart + " " + kEnd, "y"},
       "managed block is corrupt: start and end markers on the same line (line 2)"},
      {"one line with both, another start",
       {kStart + kEnd, kStart},
       "managed block is corrupt: duplicate start/end markers found"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ParsedBlock> got = ParseManagedBlock(c.lines);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), *c.error);
      EXPECT_EQ(got.error().cause(), nullptr);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->prefix, c.prefix);
    EXPECT_EQ(got->managed, c.managed);
    EXPECT_EQ(got->postfix, c.postfix);
    EXPECT_EQ(got->found, c.found);
  }
}

TEST(LineMatchesHostnameTest, Cases) {
  struct Case {
    const char* line;
    const char* name;
    bool want;
  };
  const Case cases[] = {
      {"1.2.3.4\tExample.COM", "example.com", true},
      {"  1.2.3.4   a.test  b.test  ", "b.test", true},
      {"1.2.3.4", "1.2.3.4", false},  // the first field is never a name
      {"", "a.test", false},
      {" \t ", "a.test", false},
      {"1.2.3.4 www.example.com", "example.com", false},  // a parent domain is not the name
      {"1.2.3.4 example.com", "example.co", false},
      {"# pinned a.test", "a.test", true},  // comments are split like any line
      {"1.2.3.4 a.test", "", false},
      // Unicode white space separates fields and case folding is Unicode's.
      {"1.2.3.4\u2003b.test", "b.test", true},
      {"1.2.3.4 \u00C4BC.test", "\u00E4bc.test", true},
      {"1.2.3.4 \u212A.test", "k.test", true},  // KELVIN SIGN folds to k
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lineMatchesHostname(c.line, c.name), c.want)
        << "line \"" << c.line << "\" name \"" << c.name << "\"";
  }
}

TEST(AddEntriesTest, Cases) {
  struct Case {
    const char* name;
    Lines lines;
    std::vector<DNSEntry> entries;
    Lines want;
  };
  const std::vector<Case> cases = {
      {"updated name moves to the end, in entry order",
       {"1.1.1.1\tfoo.test", "2.2.2.2\tbar.test"},
       {{"3.3.3.3", "foo.test"}, {"4.4.4.4", "foo.test"}},
       {"2.2.2.2\tbar.test", "3.3.3.3\tfoo.test", "4.4.4.4\tfoo.test"}},
      {"equal entries give one line", {}, {{"1.1.1.1", "a"}, {"1.1.1.1", "a"}}, {"1.1.1.1\ta"}},
      {"a line mapping several names goes whole",
       {"1.1.1.1 foo bar", "5.5.5.5 baz"},
       {{"9.9.9.9", "bar"}},
       {"5.5.5.5 baz", "9.9.9.9\tbar"}},
      {"case-insensitive, new line keeps the typed case",
       {"1.1.1.1\tFOO.test"},
       {{"2.2.2.2", "Foo.Test"}},
       {"2.2.2.2\tFoo.Test"}},
      // TAB and blanks make different lines for de-duplication, both matching the name.
      {"separator variants are distinct but both replaced",
       {"1.1.1.1 x", "1.1.1.1\tx", "1.1.1.1 x"},
       {},
       {"1.1.1.1 x", "1.1.1.1\tx"}},
      {"no entries still de-duplicates blanks and comments",
       {"", "# c", "", "# c", "# C"},
       {},
       {"", "# c", "# C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AddEntries(c.lines, c.entries), c.want);
  }
  EXPECT_THAT(RemoveByHostname({"1.1.1.1 x", "1.1.1.1\tx"}, {"X"}), IsEmpty());
}

TEST(RemoveByHostnameTest, Cases) {
  struct Case {
    const char* name;
    Lines lines;
    std::vector<std::string> names;
    Lines want;
  };
  const std::vector<Case> cases = {
      {"line with either name goes whole",
       {"1.1.1.1 a b", "2.2.2.2 c", "3.3.3.3 B"},
       {"b"},
       {"2.2.2.2 c"}},
      {"several names", {"1.1.1.1 a", "2.2.2.2 c", "3.3.3.3 d"}, {"d", "a"}, {"2.2.2.2 c"}},
      {"no de-duplication", {"1.1.1.1 a", "1.1.1.1 a", ""}, {"x"}, {"1.1.1.1 a", "1.1.1.1 a", ""}},
      {"nothing left", {"1.1.1.1 a"}, {"a"}, {}},
      {"part of a name removes nothing",
       {"1.1.1.1 www.a.test"},
       {"a.test", "1.1"},
       {"1.1.1.1 www.a.test"}},
      {"no names", {"1.1.1.1 a"}, {}, {"1.1.1.1 a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RemoveByHostname(c.lines, c.names), c.want);
  }
}

TEST(CountMatchesByHostnameTest, CountsWhatEachRemovalWouldTake) {
  const Lines block = {
      "1.1.1.1 a.test b.test",  // counts for both names
      "2.2.2.2 A.TEST a.test",  // the name twice: one line
      "3.3.3.3\t\u212A.test",   // KELVIN SIGN folds to k
      "a.test 4.4.4.4",         // the first field never names a host
      "",
  };
  const std::vector<std::string> names = {"a.test", "B.test", "k.test", "a.test", "none", ""};
  EXPECT_THAT(CountMatchesByHostname(block, names), ElementsAre(2, 1, 1, 2, 0, 0));
  // The same as matching each name against each line, which the single pass replaces.
  for (size_t i = 0; i < names.size(); ++i) {
    size_t n = 0;
    for (const std::string& line : block) n += lineMatchesHostname(line, names[i]) ? 1 : 0;
    EXPECT_EQ(CountMatchesByHostname(block, {names[i]}).at(0), n) << names[i];
  }
  EXPECT_THAT(CountMatchesByHostname({}, {"a"}), ElementsAre(0));
}

// The edits fold names through a hash set; they must agree with the line matcher, Unicode
// case included.
TEST(EditsTest, AgreeWithLineMatcherOnUnicodeCase) {
  Lines block = {"1.1.1.1 \u00C4BC.test", "2.2.2.2 \u212A.test", "3.3.3.3 other"};
  EXPECT_THAT(RemoveByHostname(block, {"\u00E4bc.test", "k.test"}), ElementsAre("3.3.3.3 other"));
  EXPECT_THAT(AddEntries(block, {{"4.4.4.4", "\u00E4BC.TEST"}}),
              ElementsAre("2.2.2.2 \u212A.test", "3.3.3.3 other", "4.4.4.4\t\u00E4BC.TEST"));
}

// A quadratic edit would take minutes here; the linear ones take milliseconds.
TEST(EditsTest, LargeBlocksStayLinear) {
  constexpr int kCount = 60000;
  Lines block;
  std::vector<DNSEntry> entries;
  std::vector<std::string> names;
  for (int i = 0; i < kCount; ++i) {
    std::string name = "host" + std::to_string(i) + ".test";
    block.push_back("10.0.0.1\t" + name);
    if (i % 2 == 0) {
      entries.push_back({"10.0.0.2", name});
      names.push_back(name);
    }
  }
  Lines added = AddEntries(block, entries);
  ASSERT_EQ(added.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(added.front(), "10.0.0.1\thost1.test");
  EXPECT_EQ(added.back(), "10.0.0.2\thost" + std::to_string(kCount - 2) + ".test");
  EXPECT_EQ(RemoveByHostname(block, names).size(), static_cast<size_t>(kCount / 2));
  Lines doubled = block;
  doubled.insert(doubled.end(), block.begin(), block.end());
  EXPECT_EQ(deduplicateLines(doubled), block);
}

TEST(AssembleContentTest, Cases) {
  struct Case {
    const char* name;
    Lines prefix, managed, postfix;
    Lines want;
  };
  const std::vector<Case> cases = {
      {"new block follows the last line directly",
       {"127.0.0.1 localhost", ""},
       {"1.1.1.1\ta"},
       {},
       {"127.0.0.1 localhost", "", kStart, "1.1.1.1\ta", kEnd}},
      {"block alone", {}, {"1.1.1.1\ta"}, {}, {kStart, "1.1.1.1\ta", kEnd}},
      {"empty block drops both markers", {"p"}, {}, {"s"}, {"p", "s"}},
      {"postfix kept after the block", {}, {"x"}, {"s1", ""}, {kStart, "x", kEnd, "s1", ""}},
      {"nothing at all", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostsFile file;
    file.PrefixContent = c.prefix;
    file.ManagedContent = c.managed;
    file.PostfixContent = c.postfix;
    EXPECT_EQ(AssembleContent(file).value(), c.want);
  }
}

// Parsing and assembling again rewrites legacy or decorated markers in their current form.
TEST(AssembleContentTest, RewritesMarkersOfAParsedBlock) {
  Lines lines = {"p", kLegacyStart + " keep out", "1.1.1.1\ta", "  " + kLegacyEnd, "s"};
  Result<ParsedBlock> block = ParseManagedBlock(lines);
  ASSERT_TRUE(block.has_value());
  HostsFile file;
  file.PrefixContent = block->prefix;
  file.ManagedContent = block->managed;
  file.PostfixContent = block->postfix;
  EXPECT_THAT(AssembleContent(file).value(), ElementsAre("p", kStart, "1.1.1.1\ta", kEnd, "s"));
}

}  // namespace
}  // namespace tavik
