/*
 * Checks ParseInt64 over a table of texts and bases, then the wording of its errors. The table
 * compares the value or the kind of fault; the messages are left to the second test, which also
 * follows one through ToError.
 */
#include "base/numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tavik {
namespace {

TEST(NumbersTest, ParseInt64) {
  struct Case {
    std::string text;
    int base;
    std::optional<int64_t> value;  // nullopt: the fault below
    // The default lets rows for syntax faults leave this field out; only range faults name theirs.
    // Rows with a value do not use it.
    NumberFault fault = NumberFault::kSyntax;
  };
  // The extremes come in pairs around the limit, which is one larger for negative numbers:
  // 9223372036854775808 is out of range, yet with a '-' it is INT64_MIN. In base 0 a prefix counts
  // as a digit before an underscore, so "0x_1f" is 31 but "_1" is refused. "Zz" in base 36 is 35 *
  // 36 + 35 = 1295.
  const Case cases[] = {
      {"0", 0, 0},
      {"42", 0, 42},
      {"+42", 0, 42},
      {"-42", 0, -42},
      {"-0", 0, 0},
      {"0x10", 0, 16},
      {"0XfF", 0, 255},
      {"0b101", 0, 5},
      {"0B1", 0, 1},
      {"0o17", 0, 15},
      {"0O17", 0, 15},
      {"017", 0, 15},
      {"-0x10", 0, -16},
      {"1_000_000", 0, 1000000},
      {"0x_1f", 0, 31},
      {"0_7", 0, 7},
      {"9223372036854775807", 0, INT64_MAX},
      {"-9223372036854775808", 0, INT64_MIN},
      {"0x7fffffffffffffff", 0, INT64_MAX},
      {"-0x8000000000000000", 0, INT64_MIN},
      {"", 0, std::nullopt},
      {"+", 0, std::nullopt},
      {"-", 0, std::nullopt},
      {" 1", 0, std::nullopt},
      {"1 ", 0, std::nullopt},
      {"1.5", 0, std::nullopt},
      {"08", 0, std::nullopt},
      {"0b2", 0, std::nullopt},
      {"0x", 0, std::nullopt},
      {"0x_", 0, std::nullopt},
      {"0xg", 0, std::nullopt},
      {"--1", 0, std::nullopt},
      {"_1", 0, std::nullopt},
      {"1_", 0, std::nullopt},
      {"1__0", 0, std::nullopt},
      {"-_1", 0, std::nullopt},
      {"9223372036854775808", 0, std::nullopt, NumberFault::kRange},
      {"-9223372036854775809", 0, std::nullopt, NumberFault::kRange},
      {"0x1_0000_0000_0000_0000", 0, std::nullopt, NumberFault::kRange},
      {"99999999999999999999999", 0, std::nullopt, NumberFault::kRange},
      // Left to right: whichever fault comes first decides.
      {"99999999999999999999x", 0, std::nullopt, NumberFault::kRange},
      {"x99999999999999999999", 0, std::nullopt},
      {"_99999999999999999999", 0, std::nullopt},
      // Base 10 takes neither prefixes nor underscores, but a sign.
      {"8080", 10, 8080},
      {"+53", 10, 53},
      {"-1", 10, -1},
      {"010", 10, 10},
      {"0x10", 10, std::nullopt},
      {"1_0", 10, std::nullopt},
      {"ff", 16, 255},
      {"Zz", 36, 36 * 35 + 35},
  };
  for (const Case& c : cases) {
    // The base belongs in the trace because the same text appears under several: "0x10" is 16 in
    // base 0 and a fault in base 10.
    SCOPED_TRACE(c.text + " base " + std::to_string(c.base));
    auto got = ParseInt64(c.text, c.base);
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *c.value);
    } else {
      // The streamed *got is evaluated only when the assertion fails, which is when a value is
      // present.
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().fault, c.fault);
    }
  }
}

// The message holds the text as passed in, with its sign, although the parser strips the sign
// before reading digits.
TEST(NumbersTest, MessagesQuoteTheWholeText) {
  EXPECT_EQ(ParseInt64("-1.5", 0).error().message, R"(parsing "-1.5": invalid syntax)");
  EXPECT_EQ(ParseInt64("+9223372036854775808", 0).error().message,
            R"(parsing "+9223372036854775808": value out of range)");
  // The expected string is raw, so its \t is a backslash and a 't': the tab byte of the input is
  // escaped in the message.
  EXPECT_EQ(ParseInt64("a\tb", 10).error().ToError().message(),
            R"(parsing "a\tb": invalid syntax)");
}

}  // namespace
}  // namespace tavik
