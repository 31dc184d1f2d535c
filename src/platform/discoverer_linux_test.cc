#include "platform/discoverer_linux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux_net_parse.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScopedTempDir;
using testing::WriteTestFile;

constexpr char kRouteTable[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "veth-t\t00000000\t0100350A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
    "veth-t\t0000350A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";

class LinuxDiscovererTest : public ::testing::Test {
 protected:
  std::string route() const { return dir_.File("route"); }
  std::string resolv() const { return dir_.File("resolv.conf"); }
  ScopedTempDir dir_;
};

TEST_F(LinuxDiscovererTest, ReadsRouteAndServers) {
  WriteTestFile(route(), kRouteTable);
  WriteTestFile(resolv(), "nameserver 10.53.0.53\nnameserver ::1\nnameserver 10.53.0.1\n");
  auto [info, error] = LinuxNetworkDiscoverer(route(), resolv()).Discover();
  ASSERT_FALSE(error) << error->message();
  EXPECT_EQ(info.Gateway, "10.53.0.1");
  EXPECT_EQ(info.Interface, "veth-t");
  EXPECT_THAT(info.DNSServers, ElementsAre("10.53.0.53", "10.53.0.1"));
}

TEST_F(LinuxDiscovererTest, NoServersIsNoError) {
  WriteTestFile(route(), kRouteTable);
  WriteTestFile(resolv(), "# no servers\n");
  auto [info, error] = LinuxNetworkDiscoverer(route(), resolv()).Discover();
  ASSERT_FALSE(error) << error->message();
  EXPECT_EQ(info.Interface, "veth-t");
  EXPECT_THAT(info.DNSServers, IsEmpty());
}

TEST_F(LinuxDiscovererTest, FailuresKeepWhatWasFound) {
  auto [noRoute, routeError] = LinuxNetworkDiscoverer(route(), resolv()).Discover();
  ASSERT_TRUE(routeError);
  EXPECT_EQ(routeError->message(),
            "reading default IPv4 route: reading " + route() + ": No such file or directory");
  EXPECT_TRUE(routeError->Is(ErrorKind::kNotExist));
  EXPECT_EQ(noRoute, NetworkInfo{});

  WriteTestFile(route(), "Iface\tDestination\n");
  auto [empty, emptyError] = LinuxNetworkDiscoverer(route(), resolv()).Discover();
  ASSERT_TRUE(emptyError);
  EXPECT_EQ(emptyError->message(), "reading default IPv4 route: no default IPv4 route found");
  EXPECT_EQ(empty, NetworkInfo{});

  WriteTestFile(route(), kRouteTable);
  auto [partial, dnsError] = LinuxNetworkDiscoverer(route(), resolv()).Discover();
  ASSERT_TRUE(dnsError);
  EXPECT_EQ(dnsError->message(), "reading DNS servers for interface \"veth-t\": reading " +
                                     resolv() + ": No such file or directory");
  EXPECT_EQ(partial, (NetworkInfo{{}, "10.53.0.1", "veth-t"}));
}

TEST_F(LinuxDiscovererTest, ReadsTheKernelTable) {
  // Files under /proc report size 0, so a read by size would see an empty table. Compare
  // with a stream read of the same file (reading it sends nothing anywhere).
  const std::string table = testing::ReadTestFile("/proc/net/route");
  WriteTestFile(resolv(), "");
  auto [info, error] = LinuxNetworkDiscoverer("/proc/net/route", resolv()).Discover();
  Result<LinuxDefaultRoute> expected = ParseProcNetRoute(table);
  if (!expected) GTEST_SKIP() << "this machine has no default IPv4 route";
  ASSERT_FALSE(error) << error->message();
  EXPECT_EQ(info.Interface, expected->Interface);
  EXPECT_EQ(info.Gateway, expected->Gateway);
}

}  // namespace
}  // namespace tavik
