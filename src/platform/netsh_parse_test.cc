#include "platform/netsh_parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testdata.h"

namespace tavik {
namespace {

using test::ReadPlatformTestdata;
using test::WithCRLF;
using testing::ElementsAre;
using testing::IsEmpty;

// Every recording is parsed as stored (LF) and as netsh writes it (CR LF).
std::vector<std::string> BothLineEnds(const std::string& name) {
  const std::string lf = ReadPlatformTestdata(name);
  return {lf, WithCRLF(lf)};
}

TEST(ParseDefaultRouteTest, RecordedRouteTables) {
  struct Case {
    const char* file;
    int64_t index;
    const char* gateway;
  };
  const Case cases[] = {
      {"route_metric_zero_last.txt", 17, "10.8.0.1"},   // lower metric wins from below
      {"route_metric_zero_first.txt", 17, "10.8.0.1"},  // and from above
      {"route_equal_metrics.txt", 21, "172.16.0.1"},    // the first of equal metrics
      {"route_malformed_rows.txt", 12, "192.168.1.1"},  // bad metric, bad index, 5 fields
  };
  for (const Case& c : cases) {
    for (const std::string& output : BothLineEnds(c.file)) {
      SCOPED_TRACE(c.file);
      Result<DefaultRoute> route = ParseDefaultRoute(output);
      ASSERT_TRUE(route) << route.error().message();
      EXPECT_EQ(route->Index, c.index);
      EXPECT_EQ(route->Gateway, c.gateway);
    }
  }
}

TEST(ParseDefaultRouteTest, NoUsableDefaultRoute) {
  const std::string cases[] = {
      ReadPlatformTestdata("route_interface_only.txt"),  // on-link route: no address
      "",
      // The row taken has index 0.
      "No  Manual  0  0.0.0.0/0  0  10.0.0.1\n",
      // Without the prefix text a row is no default route, whatever it holds.
      "No  Manual  0  0.0.0.0/1  12  10.0.0.1\nNo  Manual  0  0.0.0.0  12  10.0.0.1\n",
  };
  for (const std::string& output : cases) {
    SCOPED_TRACE(output);
    Result<DefaultRoute> route = ParseDefaultRoute(output);
    ASSERT_FALSE(route);
    EXPECT_EQ(route.error().message(), "no default IPv4 route found");
    EXPECT_EQ(route.error().cause(), nullptr);
  }
}

TEST(ParseDefaultRouteTest, RowWithIndexZeroStillCompetes) {
  // A zero-index row with the lower metric is taken and then reported as no route,
  // rather than falling back to the worse row.
  Result<DefaultRoute> route = ParseDefaultRoute(
      "No  Manual  5  0.0.0.0/0  12  10.0.0.1\n"
      "No  Manual  1  0.0.0.0/0  0   10.0.0.2\n");
  ASSERT_FALSE(route);
  EXPECT_EQ(route.error().message(), "no default IPv4 route found");
}

TEST(ParseDefaultRouteTest, GatewayIsFirstPatternMatchInLaterFields) {
  struct Case {
    const char* row;
    const char* gateway;
  };
  const Case cases[] = {
      {"No Manual 0 0.0.0.0/0 12 192.168.1.1", "192.168.1.1"},
      // No boundary is required and the groups are not range-checked.
      {"No Manual 0 0.0.0.0/0 12 1234.5.6.7", "234.5.6.7"},
      {"No Manual 0 0.0.0.0/0 12 999.888.777.6666", "999.888.777.666"},
      {"No Manual 0 0.0.0.0/0 12 via(10.1.2.3)", "10.1.2.3"},
      {"No Manual 0 0.0.0.0/0 12 1.2.3 4.5.6.7.8", "4.5.6.7"},
      // The later fields are searched as one text joined with single blanks.
      {"No Manual 0 0.0.0.0/0 12 Tunnel 2 10.0.0.9 10.0.0.10", "10.0.0.9"},
      // Signs are part of a decimal number.
      {"No Manual +0 0.0.0.0/0 +12 10.0.0.1", "10.0.0.1"},
      // Tabs and runs of blanks separate fields alike.
      {"No\tManual\t\t0 0.0.0.0/0\t12  \t10.0.0.1  ", "10.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Result<DefaultRoute> route = ParseDefaultRoute(c.row);
    ASSERT_TRUE(route) << route.error().message();
    EXPECT_EQ(route->Index, 12);
    EXPECT_EQ(route->Gateway, c.gateway);
  }
}

TEST(ParseInterfaceNameTest, RecordedInterfaceTable) {
  struct Case {
    int64_t index;
    const char* name;
  };
  const Case cases[] = {
      {12, "Ethernet"},
      {112, "Bluetooth Network Connection"},  // index text must match exactly, not as suffix
      {17, "Corp VPN Adapter"},               // runs of blanks become one
      {21, "WLAN Überall Café"},
      {1, "Loopback Pseudo-Interface 1"},
  };
  for (const std::string& output : BothLineEnds("interfaces.txt")) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Result<std::string> name = ParseInterfaceName(output, c.index);
      ASSERT_TRUE(name) << name.error().message();
      EXPECT_EQ(*name, c.name);
    }
  }
}

TEST(ParseInterfaceNameTest, NotFound) {
  struct Case {
    const char* output;
    int64_t index;
  };
  const Case cases[] = {
      {"", 7},
      // The first two lines are never read, whatever they hold.
      {"7 a b c First\n7 a b c Second\n", 7},
      // Fewer than five fields.
      {"title\ntitle\n7 25 1500 connected\n", 7},
      // "07" is not the index text "7".
      {"title\ntitle\n07 25 1500 connected Ethernet\n", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Result<std::string> name = ParseInterfaceName(c.output, c.index);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().message(), "interface index 7 not found");
  }
  EXPECT_EQ(ParseInterfaceName("", -3).error().message(), "interface index -3 not found");
}

TEST(ParseInterfaceNameTest, ThirdLineIsTheFirstRead) {
  Result<std::string> name = ParseInterfaceName("a\nb\n7 25 1500 connected Third\n", 7);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "Third");
}

TEST(ParseDNSServersTest, RecordedOutputs) {
  struct Case {
    const char* file;
    std::vector<std::string> servers;
  };
  const Case cases[] = {
      // Labelled first line, continuation lines, duplicates kept, settings ignored.
      {"dnsservers_dhcp.txt", {"192.168.1.1", "8.8.8.8", "192.168.1.1"}},
      // Parts above 255 or with a leading zero are dropped; a lone zero is fine.
      {"dnsservers_static_invalid.txt", {"10.8.0.53", "0.0.0.0", "10.8.1.53"}},
      {"dnsservers_none.txt", {}},
      // Labels are never compared, so a translated one works; IPv6 lines add nothing.
      {"dnsservers_localized.txt", {"192.168.178.1"}},
  };
  for (const Case& c : cases) {
    for (const std::string& output : BothLineEnds(c.file)) {
      SCOPED_TRACE(c.file);
      EXPECT_EQ(ParseDNSServers(output), c.servers);
    }
  }
}

TEST(ParseDNSServersTest, LinePattern) {
  struct Case {
    const char* line;
    bool matches;
  };
  const Case cases[] = {
      {"1.2.3.4", true},
      {" \t 1.2.3.4 \t ", true},
      {"DNS:\t1.2.3.4", true},
      {"a:b: 1.2.3.4", true},      // the label runs to the last colon before the blank
      {"  :: 1.2.3.4", true},      // a colon can be the label's first character
      {"x : 1.2.3.4", true},       // blanks inside the label
      {"\f1.2.3.4\f", true},       // FF is white space
      {"DNS: 1.2.3.4\r", true},    // a CR that is not a line end is white space too
      {"DNS:1.2.3.4", false},      // the colon needs white space after it
      {": 1.2.3.4", false},        // the label needs a character before its colon
      {"DNS 1.2.3.4", false},      // a label without colon
      {"1.2.3.4 primary", false},  // only white space may follow
      {"DNS: 1.2.3.4 5.6.7.8", false},
      {"DNS: 1.2.3.4444", false},
      {"DNS: x1.2.3.4", false},  // white space right before the address
      {"1.2.3", false},
      {"\v1.2.3.4", false},  // VT is no white space here
      {"1.2.3.4\v", false},
      {"DNS:\v1.2.3.4", false},
      {"DNS\v: 1.2.3.4", true},  // but any character inside the label
      {"D\rNS: 1.2.3.4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<std::string> servers = ParseDNSServers(c.line);
    if (c.matches) {
      EXPECT_THAT(servers, ElementsAre("1.2.3.4"));
    } else {
      EXPECT_THAT(servers, IsEmpty());
    }
  }
}

TEST(ParseDNSServersTest, OverlongLinesAreNotMatched) {
  // Lines past the length limit are never server lines, whatever they end with.
  const std::string label(200000, 'x');
  EXPECT_THAT(ParseDNSServers(label + ": 1.2.3.4\n  5.6.7.8\n"), ElementsAre("5.6.7.8"));
  const std::string near(1000, 'x');
  EXPECT_THAT(ParseDNSServers(near + ": 1.2.3.4\n"), ElementsAre("1.2.3.4"));
}

}  // namespace
}  // namespace tavik
