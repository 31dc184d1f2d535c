#include <gtest/gtest.h>

#include <filesystem>

#include "resolver/transport.h"
#include "testing/cancelable.h"
#include "testing/scripted_udp_server.h"

namespace tavik {
namespace {

using std::chrono::milliseconds;

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// Every way out of an exchange closes its socket: success, timeout, oversize reply, refused
// address and cancellation.
TEST(UDPQueryLinuxTest, ClosesTheSocketOnEveryWayOut) {
  auto echo = test::ScriptedUdpServer::Start(test::EchoScript());
  auto silent = test::ScriptedUdpServer::Start(test::SilentScript());
  auto big = test::ScriptedUdpServer::Start(
      test::FixedReplyScript(test::GarbageBytes(kMaxResponseSize + 1)));
  ASSERT_TRUE(echo && silent && big);
  const std::vector<uint8_t> query = {1, 2, 3};
  auto [canceled, cancel] = test::Cancelable();
  cancel();

  const size_t before = OpenDescriptors();
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(UDPQuery(Background(), (*echo)->address(), query, milliseconds(2000)));
    EXPECT_FALSE(UDPQuery(Background(), (*silent)->address(), query, milliseconds(20)));
    EXPECT_FALSE(UDPQuery(Background(), (*big)->address(), query, milliseconds(2000)));
    EXPECT_FALSE(UDPQuery(Background(), "2001:db8::1", query, milliseconds(20)));
    EXPECT_FALSE(UDPQuery(canceled, (*echo)->address(), query, milliseconds(20)));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// Servers may sit on any loopback address. (Not under wine: it binds such a UDP socket to the
// whole loopback interface, so replies leave from 127.0.0.1 and a connected client drops
// them; tests that run there use 127.0.0.1 with distinct ports.)
TEST(UDPQueryLinuxTest, ReachesAServerOnAnotherLoopbackAddress) {
  auto server = test::ScriptedUdpServer::Start(test::EchoScript(), "127.0.0.2");
  ASSERT_TRUE(server.has_value()) << server.error().message();
  const std::vector<uint8_t> query = {9, 8, 7};
  auto got = UDPQuery(Background(), (*server)->address(), query, milliseconds(2000));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, query);
}

}  // namespace
}  // namespace tavik
