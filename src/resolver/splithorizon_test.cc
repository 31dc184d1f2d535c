#include "resolver/splithorizon.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

using Strings = std::vector<std::string>;

TEST(SortedDedupTest, KeepsEachTextOnceInByteOrder) {
  const Strings input = {"10.0.0.9", "10.0.0.10", "10.0.0.9", "B", "a", "", "10.0.0.10"};
  EXPECT_EQ(sortedDedup(input), (Strings{"", "10.0.0.10", "10.0.0.9", "B", "a"}));
  EXPECT_EQ(input.size(), 7u);  // the input is left alone
  // Bytes above 0x7F sort after ASCII, as unsigned values.
  EXPECT_EQ(sortedDedup({"\xC3\xA9", "z"}), (Strings{"z", "\xC3\xA9"}));
  EXPECT_EQ(sortedDedup({}), Strings{});
}

TEST(IpSetsEqualTest, ComparesSetsOfExactTexts) {
  struct Case {
    Strings a, b;
    bool equal;
  };
  const Case cases[] = {
      {{}, {}, true},
      {{"192.0.2.1", "192.0.2.2"}, {"192.0.2.2", "192.0.2.1"}, true},
      {{"192.0.2.1", "192.0.2.1", "192.0.2.2"}, {"192.0.2.2", "192.0.2.1"}, true},
      {{"192.0.2.1"}, {"192.0.2.1", "192.0.2.2"}, false},
      {{"192.0.2.1", "192.0.2.3"}, {"192.0.2.1", "192.0.2.2"}, false},
      {{"192.0.2.1"}, {}, false},
      // No normalisation: the same address written differently is another text.
      {{"192.0.2.1"}, {"192.000.002.001"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ipSetsEqual(c.a, c.b), c.equal)
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
    EXPECT_EQ(ipSetsEqual(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace tavik
