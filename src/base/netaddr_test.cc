/*
 * Table tests for splitting, port parsing and IP literal recognition. Each test walks its rows
 * under a SCOPED_TRACE of the input, so a failure names the row that caused it. Refusals are
 * compared by their full message, which makes the wording part of what is tested. The byte output
 * of ParseIPv4 and ParseIPv6 is exercised only through the predicates, which report whether a text
 * parses and not what it parses to.
 */
#include "base/netaddr.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik {
namespace {

// Accepted inputs only. The port is not validated at this stage: the "dns.example:x" row splits,
// and it would take ParsePort to refuse the "x".
TEST(SplitHostPortTest, SplitsByTheUsualRules) {
  struct Case {
    std::string text;
    std::string host;
    std::string port;
  };
  const Case cases[] = {
      {"8.8.8.8:5353", "8.8.8.8", "5353"},
      {"8.8.8.8:", "8.8.8.8", ""},  // an empty port still splits
      {":53", "", "53"},
      {"[2001:db8::1]:53", "2001:db8::1", "53"},
      {"[::1]:", "::1", ""},
      {"[1.2.3.4]:53", "1.2.3.4", "53"},
      {"dns.example:x", "dns.example", "x"},
  };
  // The loop variable is a reference to a row that outlives the check, which matters because the
  // host and port in the result are views into c.text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = SplitHostPort(c.text);
    // ASSERT rather than EXPECT: reading host or port from a result that holds an error would be
    // undefined, so the test ends here instead.
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
  }
}

// Between them the rows reach each refusal in SplitHostPort. Some texts have more than one fault,
// and then the order of the checks decides: "[::1:53" lacks its ']' and is refused for that before
// its colons are looked at.
TEST(SplitHostPortTest, RefusesWithTheReason) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"", "address : missing port in address"},
      {"8.8.8.8", "address 8.8.8.8: missing port in address"},
      {"2001:db8::1", "address 2001:db8::1: too many colons in address"},
      {"[2001:db8::1]", "address [2001:db8::1]: missing port in address"},
      {"[::1]x:53", "address [::1]x:53: missing port in address"},
      {"[::1]:53:54", "address [::1]:53:54: too many colons in address"},
      {"[::1]53", "address [::1]53: missing port in address"},
      {"[::1:53", "address [::1:53: missing ']' in address"},
      {"[::1", "address [::1: missing ']' in address"},
      {"a[b:53", "address a[b:53: unexpected '[' in address"},
      {"a]b:53", "address a]b:53: unexpected ']' in address"},
      {"[a]:5]3", "address [a]:5]3: unexpected ']' in address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = SplitHostPort(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.reason);
  }
}

TEST(ParsePortTest, ReadsADecimalIntegerFrom1To65535) {
  const std::string range = "port must be between 1 and 65535";
  struct Case {
    std::string text;
    uint16_t port;  // 0: refused with `message`
    std::string message;
  };
  // Two sources of refusal meet here. "-0" and "65536" are valid integers and fail the range check
  // in ParsePort, while "0x35" and the twenty-digit number fail earlier, in ParseInt64, and carry
  // its message.
  const Case cases[] = {
      {"53", 53, ""},
      {"1", 1, ""},
      {"65535", 65535, ""},
      {"000053", 53, ""},  // leading zeros are decimal, never octal
      {"+53", 53, ""},
      {"0", 0, range},
      {"-0", 0, range},
      {"-53", 0, range},
      {"65536", 0, range},
      {"0000065536", 0, range},
      {"", 0, R"(parsing "": invalid syntax)"},
      {"0x35", 0, R"(parsing "0x35": invalid syntax)"},
      {"5_3", 0, R"(parsing "5_3": invalid syntax)"},
      {" 53", 0, R"(parsing " 53": invalid syntax)"},
      {"99999999999999999999", 0, R"(parsing "99999999999999999999": value out of range)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParsePort(c.text);
    // Zero can mark a refused row because it is not a port that ParsePort ever returns.
    if (c.port != 0) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.port);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.message);
    }
  }
}

// No row is true in both columns: an IPv4 literal has no colon, and an IPv6 literal cannot do
// without one.
TEST(IsIPLiteralTest, RecognisesIPv4AndIPv6Text) {
  struct Case {
    std::string text;
    bool v4;
    bool v6;
  };
  const Case cases[] = {
      {"8.8.8.8", true, false},
      {"0.0.0.0", true, false},
      {"255.255.255.255", true, false},
      {"256.1.1.1", false, false},
      {"01.2.3.4", false, false},  // leading zeros are refused, not read as octal
      {"127.1", false, false},     // nor short forms
      {"1.2.3.256", false, false},
      {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},
      {"1.2.3.4.", false, false},
      {"1..3.4", false, false},
      {"1.2.3.0004", false, false},
      {" 1.2.3.4", false, false},
      {"1.2.3.4 ", false, false},
      {"+1.2.3.4", false, false},
      {"0x1.2.3.4", false, false},
      {"", false, false},
      {"::", false, true},
      {"::1", false, true},
      {"1::", false, true},
      {"2001:db8::1", false, true},
      {"2001:DB8:0:0:0:0:0:1", false, true},
      {"1:2:3:4:5:6:7:8", false, true},
      {"1:2:3:4:5:6:7::", false, true},
      {"::2:3:4:5:6:7:8", false, true},
      {"::ffff:192.0.2.1", false, true},
      {"1:2:3:4:5:6:192.0.2.1", false, true},
      {"::192.0.2.1", false, true},
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"1:2:3:4:5:6:7", false, false},
      {"1:2:3:4:5:6:7:8::", false, false},  // "::" must stand for at least one group
      {"1::2::3", false, false},
      {":::", false, false},
      {":1::", false, false},
      {"1:", false, false},
      {"12345::", false, false},
      {"g::", false, false},
      {"fe80::1%eth0", false, false},  // no zone
      {"1:2:3:4:5:6:7:192.0.2.1", false, false},
      {"::192.0.2.1:1", false, false},
      {"::01.2.3.4", false, false},
      {"[::1]", false, false},
      {"localhost", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsIPv4Literal(c.text), c.v4);
    EXPECT_EQ(IsIPv6Literal(c.text), c.v6);
    // The combined predicate is checked against the two columns, so a row needs no third
    // expectation.
    EXPECT_EQ(IsIPLiteral(c.text), c.v4 || c.v6);
  }
}

}  // namespace
}  // namespace tavik
