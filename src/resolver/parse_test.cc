#include "resolver/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace tavik {
namespace {

TEST(ParseServerFlagTest, ChoosesTheMode) {
  struct Case {
    std::string value;
    std::string mode;
    std::string server;
  };
  const Case cases[] = {
      {"", "default", ""},
      {"local", "local", ""},
      {"LOCAL", "local", ""},
      {"Local", "local", ""},
      {"GATEWAY", "gateway", ""},
      {"8.8.8.8", "explicit", "8.8.8.8"},
      {"8.8.8.8:5353", "explicit", "8.8.8.8:5353"},
      {"127.0.0.1:65535", "explicit", "127.0.0.1:65535"},
      {"127.0.0.1:1", "explicit", "127.0.0.1:1"},
      {"127.0.0.1:+53", "explicit", "127.0.0.1:+53"},  // the parser takes a sign
      {"127.0.0.1:0053", "explicit", "127.0.0.1:0053"},
      {"127.0.0.1:000053", "explicit", "127.0.0.1:000053"},  // a decimal integer, 53
      {"[2001:db8::1]:53", "explicit", "[2001:db8::1]:53"},
      {"[::FFFF:192.0.2.1]:53", "explicit", "[::FFFF:192.0.2.1]:53"},
      // Bare IPv6 is taken as typed; the transport then cannot dial it without a port.
      {"2001:db8::1", "explicit", "2001:db8::1"},
      {"::1", "explicit", "::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = ParseServerFlag(c.value);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, (ServerFlag{c.mode, c.server}));
  }
}

TEST(ParseServerFlagTest, RefusesWithTheValueQuoted) {
  const std::string range = ": port must be between 1 and 65535";
  const std::string value = ": must be empty, \"local\", \"gateway\", a bare IP, or IP:port";
  struct Case {
    std::string value;
    std::string message;
  };
  const Case cases[] = {
      {"8.8.8.8:0", "invalid port in server address \"8.8.8.8:0\"" + range},
      {"8.8.8.8:-1", "invalid port in server address \"8.8.8.8:-1\"" + range},
      {"8.8.8.8:65536", "invalid port in server address \"8.8.8.8:65536\"" + range},
      {"8.8.8.8:dns",
       "invalid port in server address \"8.8.8.8:dns\": parsing \"dns\": invalid syntax"},
      {"8.8.8.8:", "invalid port in server address \"8.8.8.8:\": parsing \"\": invalid syntax"},
      {"8.8.8.8:0x35",
       "invalid port in server address \"8.8.8.8:0x35\": parsing \"0x35\": invalid syntax"},
      {"8.8.8.8:5_3",
       "invalid port in server address \"8.8.8.8:5_3\": parsing \"5_3\": invalid syntax"},
      {"8.8.8.8:99999999999999999999",
       "invalid port in server address \"8.8.8.8:99999999999999999999\": parsing "
       "\"99999999999999999999\": value out of range"},
      // The host is checked before the port.
      {"dns.example:53", "invalid server address \"dns.example:53\": host is not a valid IP"},
      {"dns.example:x", "invalid server address \"dns.example:x\": host is not a valid IP"},
      {":53", "invalid server address \":53\": host is not a valid IP"},
      {"[fe80::1%eth0]:53", "invalid server address \"[fe80::1%eth0]:53\": host is not a valid IP"},
      {"dns.example", "invalid server value \"dns.example\"" + value},
      {"default", "invalid server value \"default\"" + value},
      {"explicit", "invalid server value \"explicit\"" + value},
      {"[2001:db8::1]", "invalid server value \"[2001:db8::1]\"" + value},
      {" 8.8.8.8", "invalid server value \" 8.8.8.8\"" + value},
      {"local ", "invalid server value \"local \"" + value},
      {"1.2.3.4\n", "invalid server value \"1.2.3.4\\n\"" + value},
      {"08.8.8.8", "invalid server value \"08.8.8.8\"" + value},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = ParseServerFlag(c.value);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// Which labels are private is pinned where it shows, by the hint's table in smart_test.cc.
// Here: the hint lower-cases a label before it asks, so an entry that is not lower case could
// never be found, and the lookup matches whole labels exactly.
TEST(PrivateTLDsTest, EntriesAreLowerCaseAndMatchedExactly) {
  for (std::string_view label : privateTLDs) {
    EXPECT_EQ(ToLower(label), label);
    EXPECT_TRUE(isPrivateTLD(label)) << label;
  }
  for (const char* label : {"LOCAL", "com", "", "localhost", "loc"}) {
    EXPECT_FALSE(isPrivateTLD(label)) << label;
  }
}

}  // namespace
}  // namespace tavik
