/*
 * Runs LinuxNetworkDiscoverer end to end on a scratch route table and resolver file, and once on
 * the table of the running kernel. The scratch directory starts empty and a test writes the files
 * it wants to exist, so leaving one out is how a step is made to fail. The tests on scratch files
 * check the error together with the info, because a failed Discover still returns what it had
 * found.
 */
#include "platform/discoverer_linux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/temp_dir.h"

namespace tavik {
namespace {

using test::ScopedTempDir;
using test::WriteTestFile;
using testing::ElementsAre;
using testing::IsEmpty;

// As a little-endian machine prints it: 0100350A holds the bytes 0A 35 00 01 from the low end up,
// which is 10.53.0.1. Flags 0003 are "up" plus "gateway". The second row is the attached subnet,
// with a destination and no gateway flag, and must not be chosen.
constexpr char kRouteTable[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "veth-t\t00000000\t0100350A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
    "veth-t\t0000350A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";

class LinuxDiscovererTest : public testing::Test {
 protected:
  std::string route() const { return dir_.File("route"); }
  std::string resolv() const { return dir_.File("resolv.conf"); }
  ScopedTempDir dir_;
};

TEST_F(LinuxDiscovererTest, ReadsRouteAndServers) {
  WriteTestFile(route(), kRouteTable);
  // The IPv6 server in the middle is dropped, and the two others keep their order.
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
  // Neither file exists yet, so this case has to run before the writes below.
  auto [noRoute, routeError] = LinuxNetworkDiscoverer(route(), resolv()).Discover();
  ASSERT_TRUE(routeError);
  EXPECT_EQ(routeError->message(),
            "reading default IPv4 route: reading " + route() + ": No such file or directory");
  EXPECT_TRUE(routeError->Is(ErrorKind::kNotExist));
  EXPECT_EQ(noRoute, NetworkInfo{});

  // A title line alone is a readable table without rows: the error now comes from the parser.
  WriteTestFile(route(), "Iface\tDestination\n");
  auto [empty, emptyError] = LinuxNetworkDiscoverer(route(), resolv()).Discover();
  ASSERT_TRUE(emptyError);
  EXPECT_EQ(emptyError->message(), "reading default IPv4 route: no default IPv4 route found");
  EXPECT_EQ(empty, NetworkInfo{});

  // The resolver file is still missing, so the route step succeeds and the DNS step fails.
  WriteTestFile(route(), kRouteTable);
  auto [partial, dnsError] = LinuxNetworkDiscoverer(route(), resolv()).Discover();
  ASSERT_TRUE(dnsError);
  EXPECT_EQ(dnsError->message(), "reading DNS servers for interface \"veth-t\": reading " +
                                     resolv() + ": No such file or directory");
  EXPECT_EQ(partial, (NetworkInfo{{}, "10.53.0.1", "veth-t"}));
}

// Files under /proc report size 0, so a read by size would see an empty table. The table is
// that of a network namespace of the test's own, whose default route the test sets: neither
// the machine's routes nor a change of them plays a part. (Nothing is sent anywhere.)
TEST_F(LinuxDiscovererTest, ReadsTheKernelTable) {
  if (geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  // Empty but present, so that the DNS step cannot fail and hide the route result.
  WriteTestFile(resolv(), "");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // The child alone changes its namespace; the test process keeps its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    // Holds the furthest stage reached, so a mismatch in the parent tells which step failed.
    std::string seen = "no namespace";
    if (unshare(CLONE_NEWNET) == 0) {
      seen = "no route";
      if (std::system("ip link add tvk0 type veth peer name tvk1 && "
                      "ip addr add 10.53.77.2/24 dev tvk0 && ip link set tvk1 up && "
                      "ip link set tvk0 up && ip route add default via 10.53.77.1 dev tvk0") == 0) {
        auto [info, error] = LinuxNetworkDiscoverer("/proc/net/route", resolv()).Discover();
        seen = error ? error->message() : info.Interface + " via " + info.Gateway;
      }
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent, which must run or be
    // flushed there.
    _exit(write(out[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size()) ? 0 : 1);
  }
  // With this write end left open, the read loop would never see the end of the pipe.
  close(out[1]);
  std::string seen;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(seen, "tvk0 via 10.53.77.1");
}

}  // namespace
}  // namespace tavik
