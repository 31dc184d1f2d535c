/*
 * Drives DiscoverWithNetsh through a fake runner that answers from a table keyed by the exact
 * argument list. The fixture sets up one machine on which all three runs succeed, and a test
 * replaces single replies to bend one step. The fake also logs its calls, which shows the order of
 * the runs and that a failure stops the ones after it. No real netsh is started.
 */
#include "platform/netsh_discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "testing/testdata.h"

namespace tavik {
namespace {

using test::ReadPlatformTestdata;
using test::WithCRLF;
using testing::ElementsAre;
using testing::IsEmpty;

const std::vector<std::string> kRouteArgs = {"interface", "ipv4", "show", "route"};
const std::vector<std::string> kInterfacesArgs = {"interface", "ipv4", "show", "interfaces"};

std::vector<std::string> DNSArgs(const std::string& name) {
  return {"interface", "ipv4", "show", "dnsservers", "name=" + name};
}

// Answers each argument list with a recorded output or an error, and records the calls.
class FakeNetsh {
 public:
  // Replaces an earlier reply for the same arguments, which is how tests override the fixture's
  // defaults.
  void Reply(const std::vector<std::string>& args, const std::string& recording) {
    replies_.insert_or_assign(args, WithCRLF(ReadPlatformTestdata(recording)));
  }
  void ReplyText(const std::vector<std::string>& args, std::string output) {
    replies_.insert_or_assign(args, std::move(output));
  }
  void Fails(const std::vector<std::string>& args, Error cause) {
    replies_.insert_or_assign(args, std::unexpected(std::move(cause)));
  }

  // The runner points at this object, so the fake must outlive it, and a copied fake needs a
  // runner of its own.
  NetshRunner Runner() {
    return [this](const std::vector<std::string>& args) -> Result<std::string> {
      // Logged before the lookup, so a call without a reply counts too.
      calls_.push_back(args);
      auto it = replies_.find(args);
      // An unknown argument list is an error, not empty output, so a wrongly built command shows
      // up in the test.
      if (it == replies_.end()) return Fail("unexpected netsh call: " + Join(args, " "));
      return it->second;
    };
  }
  const std::vector<std::vector<std::string>>& calls() const { return calls_; }

 private:
  std::map<std::vector<std::string>, Result<std::string>> replies_;
  std::vector<std::vector<std::string>> calls_;
};

// A machine whose default route goes through interface 17, "Corp  VPN   Adapter".
class NetshDiscoveryTest : public testing::Test {
 protected:
  // The replies form a chain: the route leads to index 17, the interface table turns 17 into the
  // name, and the name is part of the last key.
  void SetUp() override {
    netsh_.Reply(kRouteArgs, "route_metric_zero_last.txt");
    netsh_.Reply(kInterfacesArgs, "interfaces.txt");
    netsh_.Reply(DNSArgs("Corp VPN Adapter"), "dnsservers_dhcp.txt");
  }
  FakeNetsh netsh_;
};

TEST_F(NetshDiscoveryTest, FindsAllThreeFacts) {
  auto [info, error] = DiscoverWithNetsh(netsh_.Runner());
  ASSERT_FALSE(error) << error->message();
  EXPECT_EQ(info.Gateway, "10.8.0.1");
  EXPECT_EQ(info.Interface, "Corp VPN Adapter");
  EXPECT_THAT(info.DNSServers, ElementsAre("192.168.1.1", "8.8.8.8", "192.168.1.1"));
  // The name with its blanks normalised is one argument of the last run.
  EXPECT_THAT(netsh_.calls(),
              ElementsAre(kRouteArgs, kInterfacesArgs, DNSArgs("Corp VPN Adapter")));
}

TEST_F(NetshDiscoveryTest, InterfaceWithoutServersIsNoError) {
  netsh_.Reply(DNSArgs("Corp VPN Adapter"), "dnsservers_none.txt");
  auto [info, error] = DiscoverWithNetsh(netsh_.Runner());
  ASSERT_FALSE(error) << error->message();
  EXPECT_EQ(info.Gateway, "10.8.0.1");
  EXPECT_EQ(info.Interface, "Corp VPN Adapter");
  EXPECT_THAT(info.DNSServers, IsEmpty());
}

TEST_F(NetshDiscoveryTest, EachStepFailsWithThePartialInfo) {
  const Error exitStatus("exit status 1");
  // The expected info grows with each step passed: empty, then the gateway, then gateway and name.
  const NetworkInfo gatewayOnly{{}, "10.8.0.1", ""};
  const NetworkInfo gatewayAndName{{}, "10.8.0.1", "Corp VPN Adapter"};
  struct Case {
    const char* name;
    std::function<void(FakeNetsh&)> arrange;
    NetworkInfo info;
    // How many runs are expected, the failing one included; a higher count would mean that
    // discovery went on after the error.
    size_t calls;
    const char* message;
  };
  // The runs fail at calls 1, 2 and 3. In the two other cases netsh succeeds but its output lacks
  // the wanted row, so the message has no "netsh ..." part.
  const Case cases[] = {
      {"route run fails",
       [&](FakeNetsh& n) { n.Fails(kRouteArgs, exitStatus); },
       {},
       1,
       "reading default IPv4 route: netsh interface ipv4 show route: exit status 1"},
      {"no default route",
       [](FakeNetsh& n) { n.Reply(kRouteArgs, "route_interface_only.txt"); },
       {},
       1,
       "reading default IPv4 route: no default IPv4 route found"},
      {"interfaces run fails", [&](FakeNetsh& n) { n.Fails(kInterfacesArgs, exitStatus); },
       gatewayOnly, 2,
       "resolving interface name for index 17: "
       "netsh interface ipv4 show interfaces: exit status 1"},
      {"index not listed",
       [](FakeNetsh& n) { n.ReplyText(kInterfacesArgs, "Idx Met MTU State Name\n---\n"); },
       gatewayOnly, 2, "resolving interface name for index 17: interface index 17 not found"},
      {"dnsservers run fails",
       [&](FakeNetsh& n) { n.Fails(DNSArgs("Corp VPN Adapter"), exitStatus); }, gatewayAndName, 3,
       "reading DNS servers for interface \"Corp VPN Adapter\": "
       "netsh interface ipv4 show dnsservers: exit status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps its changed replies and its call log away from the next;
    // the fixture's own log stays empty.
    FakeNetsh netsh = netsh_;
    c.arrange(netsh);
    auto [info, error] = DiscoverWithNetsh(netsh.Runner());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), c.message);
    EXPECT_EQ(info, c.info);
    EXPECT_EQ(netsh.calls().size(), c.calls);
  }
}

TEST_F(NetshDiscoveryTest, CauseStaysRecognisable) {
  netsh_.Fails(kRouteArgs,
               Error("The system cannot find the file specified.", ErrorKind::kNotExist));
  auto [info, error] = DiscoverWithNetsh(netsh_.Runner());
  ASSERT_TRUE(error);
  // The kind set on the innermost error is still found through both wrappers.
  EXPECT_TRUE(error->Is(ErrorKind::kNotExist));
  EXPECT_EQ(error->message(),
            "reading default IPv4 route: netsh interface ipv4 show route: "
            "The system cannot find the file specified.");
}

TEST_F(NetshDiscoveryTest, InterfaceNameIsQuotedInTheMessage) {
  // The two empty lines stand in for the table's headings, since the parser starts at the third
  // line. The name is everything from the fifth field on.
  netsh_.ReplyText(kInterfacesArgs, "\n\n 17 5 1400 connected Büro \"VPN\"\\1\n");
  // The key holds the name as it is: quotes and backslash are escaped for the message, not for the
  // argument.
  netsh_.Fails(DNSArgs("Büro \"VPN\"\\1"), Error("exit status 1"));
  auto [info, error] = DiscoverWithNetsh(netsh_.Runner());
  ASSERT_TRUE(error);
  EXPECT_EQ(info.Interface, "Büro \"VPN\"\\1");
  // Quote puts a backslash before each inner quote and backslash and leaves the ü alone.
  EXPECT_EQ(error->message(),
            "reading DNS servers for interface \"Büro \\\"VPN\\\"\\\\1\": "
            "netsh interface ipv4 show dnsservers: exit status 1");
}

}  // namespace
}  // namespace tavik
