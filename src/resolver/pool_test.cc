/*
 * Checks which servers each mode puts in the pool and in what order. The first test runs the
 * default mode over a table of local server lists; the second gives one machine to the other
 * modes, including those that end with an empty pool.
 */
#include "resolver/pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik {
namespace {

using Pool = std::vector<std::string>;

const Pool kPublic = {"1.1.1.1", "8.8.8.8", "1.0.0.1", "8.8.4.4", "9.9.9.9", "208.67.222.222"};

Pool thenPublic(Pool pool) {
  pool.insert(pool.end(), kPublic.begin(), kPublic.end());
  return pool;
}

TEST(BuildResolverPoolTest, DefaultPoolIsLocalServersThenPublicOnesWithoutRepeats) {
  struct Case {
    std::string name;
    Pool local;
    Pool want;
  };
  const Case cases[] = {
      {"no local servers", {}, kPublic},
      // A local server equal to a public one keeps its place among the local ones.
      {"repeats and a public one",
       {"10.0.0.2", "10.0.0.2", "8.8.8.8"},
       {"10.0.0.2", "8.8.8.8", "1.1.1.1", "1.0.0.1", "8.8.4.4", "9.9.9.9", "208.67.222.222"}},
      {"order kept", {"10.0.0.3", "10.0.0.1"}, thenPublic({"10.0.0.3", "10.0.0.1"})},
      // Exact text decides, not the address it names.
      {"text, not addresses", {"8.8.8.8:53"}, thenPublic({"8.8.8.8:53"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The gateway is set in each case but wanted only in "order kept", where it is also listed as
    // a DNS server: the default mode does not read it.
    NetworkInfo info{c.local, "10.0.0.1", "eth0"};
    EXPECT_EQ(BuildResolverPool("default", "", info), c.want);
  }
}

TEST(BuildResolverPoolTest, DirectModesGetTheirOneKindOfServer) {
  NetworkInfo info{{"10.0.0.2", "10.0.0.2", "10.0.0.3"}, "10.0.0.1", "eth0"};
  // An empty mode acts as the default: 2 distinct local servers and 6 public ones make 8.
  EXPECT_EQ(BuildResolverPool("", "", info).size(), 8u);
  EXPECT_EQ(BuildResolverPool("local", "", info), (Pool{"10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(BuildResolverPool("gateway", "", info), (Pool{"10.0.0.1"}));
  EXPECT_EQ(BuildResolverPool("explicit", "192.0.2.1:5353", info), (Pool{"192.0.2.1:5353"}));
  EXPECT_EQ(BuildResolverPool("gateway", "", NetworkInfo{}), Pool{});
  EXPECT_EQ(BuildResolverPool("explicit", "", info), Pool{});
}

}  // namespace
}  // namespace tavik
