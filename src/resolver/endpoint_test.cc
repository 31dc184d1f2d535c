#include "resolver/endpoint.h"

#include <gtest/gtest.h>

#include <string>

#include "resolver/parse.h"

namespace tavik::net {
namespace {

// Parsing and printing together: what the socket layer's messages show for an address.
TEST(EndpointTest, ParsesNumericAddressesAndPrintsThemCanonically) {
  const std::pair<const char*, const char*> cases[] = {
      {"8.8.8.8:53", "8.8.8.8:53"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"0.0.0.0:053", "0.0.0.0:53"},
      {"127.0.0.1:000053", "127.0.0.1:53"},
      {"127.0.0.1:+53", "127.0.0.1:53"},
      {"[1.2.3.4]:53", "1.2.3.4:53"},
      {"[::1]:53", "[::1]:53"},
      {"[::]:1", "[::]:1"},
      {"[2001:DB8:0:0:0:0:0:1]:53", "[2001:db8::1]:53"},
      {"[2001:db8:0:0:1:0:0:1]:53", "[2001:db8::1:0:0:1]:53"},  // first of two equal runs
      {"[2001:0:0:1:0:0:0:1]:53", "[2001:0:0:1::1]:53"},        // the longer run
      {"[1:0:2:0:3:0:4:0]:53", "[1:0:2:0:3:0:4:0]:53"},         // single zeros stay
      {"[1::]:53", "[1::]:53"},
      {"[fe80::1:2:3:4:5:6]:53", "[fe80:0:1:2:3:4:5:6]:53"},
      {"[::ffff:192.0.2.1]:53", "[::ffff:c000:201]:53"},
      {"[1:2:3:4:5:6:7:8]:53", "[1:2:3:4:5:6:7:8]:53"},
  };
  for (const auto& [text, printed] : cases) {
    SCOPED_TRACE(text);
    auto endpoint = ParseEndpoint(text);
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
    EXPECT_EQ(FormatEndpoint(*endpoint), printed);
  }
}

TEST(EndpointTest, RefusesWhatIsNotANumericAddressWithAPort) {
  const std::pair<const char*, const char*> cases[] = {
      // The address rules themselves are tabled with SplitHostPort and the IP literals.
      {"8.8.8.8", "address 8.8.8.8: missing port in address"},
      {"[::1]:53:54", "address [::1]:53:54: too many colons in address"},
      {"localhost:53", "address localhost:53: host localhost is not an IP address"},
      {":53", "address :53: host  is not an IP address"},
      {"127.1:53", "address 127.1:53: host 127.1 is not an IP address"},
      {"[fe80::1%eth0]:53", "address [fe80::1%eth0]:53: host fe80::1%eth0 is not an IP address"},
      {"[1::2::3]:53", "address [1::2::3]:53: host 1::2::3 is not an IP address"},
      {"1.2.3.4:", "address 1.2.3.4:: invalid port \"\""},
      {"1.2.3.4:+", "address 1.2.3.4:+: invalid port \"+\""},
      {"1.2.3.4:-53", "address 1.2.3.4:-53: invalid port \"-53\""},
      {"1.2.3.4:65536", "address 1.2.3.4:65536: invalid port \"65536\""},
      {"1.2.3.4:5x", "address 1.2.3.4:5x: invalid port \"5x\""},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    auto endpoint = ParseEndpoint(text);
    ASSERT_FALSE(endpoint.has_value());
    EXPECT_EQ(endpoint.error(), reason);
  }
}

// The -server value reaches the socket as typed, so every port the flag takes must be one the
// socket takes too, as the same number.
TEST(EndpointTest, TakesExactlyThePortsThatTheServerFlagTakes) {
  for (const char* port : {"53", "000053", "+53", "0000000000000000065535", "1", "0", "-53",
                           "65536", "", "+", "0x35", "5x", "99999999999999999999"}) {
    SCOPED_TRACE(port);
    const std::string server = std::string("192.0.2.1:") + port;
    const bool flag = ParseServerFlag(server).has_value();
    auto endpoint = ParseEndpoint(server);
    ASSERT_EQ(endpoint.has_value(), flag);
    if (flag) {
      EXPECT_EQ(endpoint->port, std::stoi(port));
    }
  }
}

}  // namespace
}  // namespace tavik::net
