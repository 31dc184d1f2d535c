#include "resolver/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "resolver/context.h"
#include "testing/cancelable.h"
#include "testing/scripted_udp_server.h"

namespace tavik {
namespace {

using std::chrono::milliseconds;
using test::EchoScript;
using test::FixedReplyScript;
using test::GarbageBytes;
using test::ScriptedAction;
using test::ScriptedUdpServer;
using test::SilentScript;
using test::StartScriptedServer;

// A deadline that no exchange meant to end sooner comes near: the limit of the exchanges
// that get their reply, and the wrong deadline of those that must end earlier. The slack
// leaves a loaded machine, sanitizer builds and wine all the room they may need short of it.
constexpr milliseconds kFar{30000};
constexpr milliseconds kSlack{10000};

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The socket layer names a connected socket "<local>-><remote>"; the server saw the local
// side as the query's source.
std::string Pair(const ScriptedUdpServer& server) {
  return server.queries().at(0).from + "->" + server.address();
}

Context CanceledContext() {
  auto [ctx, cancel] = test::Cancelable();
  cancel();
  return ctx;
}

// No packet is sent in these cases: either the address is refused or the context is done
// before a socket exists.
TEST(UDPQueryTest, AddressesAreCompletedOrRefusedBeforeAnySocket) {
  struct Case {
    std::string server;
    bool canceled;
    std::string message;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"8.8.8.8", true, "connecting to 8.8.8.8:53: dial udp 8.8.8.8:53: operation canceled",
       ErrorKind::kCanceled},
      {"8.8.8.8:5353", true,
       "connecting to 8.8.8.8:5353: dial udp 8.8.8.8:5353: operation canceled",
       ErrorKind::kCanceled},
      {"[2001:db8::1]:53", true,
       "connecting to [2001:db8::1]:53: dial udp [2001:db8::1]:53: operation canceled",
       ErrorKind::kCanceled},
      {"2001:db8::1", false,
       "connecting to 2001:db8::1: dial udp 2001:db8::1: address 2001:db8::1: too many colons "
       "in address",
       ErrorKind::kOther},
      {"[2001:db8::1]", false,
       "connecting to [2001:db8::1]: dial udp [2001:db8::1]: address [2001:db8::1]: missing "
       "port in address",
       ErrorKind::kOther},
      // Names are never looked up.
      {"ns1.example", false,
       "connecting to ns1.example:53: dial udp ns1.example:53: address ns1.example:53: host "
       "ns1.example is not an IP address",
       ErrorKind::kOther},
      {"127.0.0.1:0", false,
       "connecting to 127.0.0.1:0: dial udp 127.0.0.1:0: address 127.0.0.1:0: invalid port "
       "\"0\"",
       ErrorKind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    const Context ctx = c.canceled ? CanceledContext() : Background();
    auto got = UDPQuery(ctx, c.server, Bytes("q"), std::chrono::seconds(1));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_TRUE(got.error().Is(c.kind));
  }
}

TEST(UDPQueryTest, ContextPastItsDeadlineFailsTheConnectWithATimeout) {
  auto [ctx, cancel] = WithTimeout(Background(), milliseconds(-1));
  auto got = UDPQuery(ctx, "192.0.2.1", Bytes("q"), std::chrono::seconds(1));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "connecting to 192.0.2.1:53: dial udp 192.0.2.1:53: i/o timeout");
  EXPECT_TRUE(got.error().Is(ErrorKind::kTimeout));
}

TEST(UDPQueryTest, ReturnsTheReplyBytesExactly) {
  auto server = StartScriptedServer(EchoScript());
  ASSERT_TRUE(server);
  const std::vector<uint8_t> query = {0x12, 0x34, 0x00, 0x00, 0xFF, 0x00, 0x01};
  auto got = UDPQuery(Background(), server->address(), query, kFar);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, query);
  ASSERT_EQ(server->query_count(), 1u);
  EXPECT_EQ(server->queries()[0].bytes, query);
}

TEST(UDPQueryTest, PortWithPlusSignIsAccepted) {
  auto server = StartScriptedServer(EchoScript());
  ASSERT_TRUE(server);
  auto got =
      UDPQuery(Background(), "127.0.0.1:+" + std::to_string(server->port()), Bytes("hi"), kFar);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, Bytes("hi"));
}

TEST(UDPQueryTest, RepliesUpToTheBufferSizeAreWholeAndLongerOnesFail) {
  for (size_t size : {size_t{0}, size_t{512}, kMaxResponseSize}) {
    SCOPED_TRACE(size);
    auto server = StartScriptedServer(FixedReplyScript(GarbageBytes(size)));
    ASSERT_TRUE(server);
    auto got = UDPQuery(Background(), server->address(), Bytes("q"), kFar);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, GarbageBytes(size));
  }

  auto server = StartScriptedServer(FixedReplyScript(GarbageBytes(kMaxResponseSize + 1)));
  ASSERT_TRUE(server);
  auto got = UDPQuery(Background(), server->address(), Bytes("q"), kFar);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "reading response from " + server->address() + ": read udp " +
                                       Pair(*server) + ": reply larger than 1232 bytes");
}

// One read only: what arrives first is the answer, and a reply that comes late but within
// the timeout is still received.
TEST(UDPQueryTest, TakesTheFirstDatagramEvenWhenLate) {
  auto server = StartScriptedServer([](std::span<const uint8_t>) {
    return ScriptedAction{{Bytes("first"), milliseconds(150)},
                          {Bytes("second"), milliseconds(150)}};
  });
  ASSERT_TRUE(server);
  const auto start = MonoClock::now();
  auto got = UDPQuery(Background(), server->address(), Bytes("q"), kFar);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, Bytes("first"));
  EXPECT_GE(MonoClock::now() - start, milliseconds(150));
}

// The socket is connected: a datagram from another port of the same host never reaches it.
TEST(UDPQueryTest, IgnoresDatagramsFromAnotherPort) {
  auto server = StartScriptedServer([](std::span<const uint8_t>) {
    return ScriptedAction{{Bytes("stray"), milliseconds(0), /*from_other_port=*/true},
                          {Bytes("real"), milliseconds(100)}};
  });
  ASSERT_TRUE(server);
  auto got = UDPQuery(Background(), server->address(), Bytes("q"), kFar);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, Bytes("real"));
}

// Silence ends at the earlier of now+timeout and the context's deadline, never later.
TEST(UDPQueryTest, SilenceEndsAtTheEarlierDeadline) {
  struct Case {
    const char* name;
    milliseconds timeout;
    std::optional<milliseconds> ctx_timeout;
    milliseconds expected;
  };
  const Case cases[] = {
      {"timeout only", milliseconds(300), std::nullopt, milliseconds(300)},
      {"earlier context deadline wins", kFar, milliseconds(300), milliseconds(300)},
      {"later context deadline does not lengthen", milliseconds(300), kFar, milliseconds(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = StartScriptedServer(SilentScript());
    ASSERT_TRUE(server);
    // The clock starts before the context is derived, so the context's deadline lies at
    // least `expected` after it.
    const auto start = MonoClock::now();
    auto derived = WithTimeout(Background(), c.ctx_timeout.value_or(milliseconds(0)));
    const Context ctx = c.ctx_timeout ? derived.context : Background();
    auto got = UDPQuery(ctx, server->address(), Bytes("q"), c.timeout);
    const auto elapsed = MonoClock::now() - start;

    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "reading response from " + server->address() + ": read udp " +
                                         Pair(*server) + ": i/o timeout");
    EXPECT_TRUE(got.error().Is(ErrorKind::kTimeout));
    EXPECT_GE(elapsed, c.expected);
    EXPECT_LT(elapsed, c.expected + kSlack);
  }
}

TEST(UDPQueryTest, CancellationEndsTheWaitPromptly) {
  auto server = StartScriptedServer(SilentScript());
  ASSERT_TRUE(server);
  auto [ctx, cancel] = test::Cancelable();
  std::thread canceller([&server, &cancel] {
    // Cancel only once the query is known to be waiting for its reply.
    if (server->WaitForQueries(1, kFar)) std::this_thread::sleep_for(milliseconds(50));
    cancel();
  });
  const auto start = MonoClock::now();
  auto got = UDPQuery(ctx, server->address(), Bytes("q"), kFar);
  const auto elapsed = MonoClock::now() - start;
  canceller.join();

  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "reading response from " + server->address() + ": read udp " +
                                       Pair(*server) + ": operation canceled");
  EXPECT_TRUE(got.error().Is(ErrorKind::kCanceled));
  EXPECT_LT(elapsed, milliseconds(50) + kSlack);
}

// Every exchange owns its socket: concurrent queries to one server each get their own reply,
// even when the replies come back in a different order.
TEST(UDPQueryTest, ConcurrentQueriesEachGetTheirOwnReply) {
  auto server = StartScriptedServer([](std::span<const uint8_t> query) {
    // Later queries answer sooner, so replies cross.
    const int index = query.empty() ? 0 : query[0];
    return ScriptedAction{
        {std::vector<uint8_t>(query.begin(), query.end()), milliseconds(40 - index % 40)}};
  });
  ASSERT_TRUE(server);
  constexpr int kThreads = 40;
  std::atomic<int> matched{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto [ctx, cancel] = WithTimeout(Background(), kFar);
      const std::vector<uint8_t> query = {static_cast<uint8_t>(i), 0xAB, static_cast<uint8_t>(~i)};
      auto got = UDPQuery(ctx, server->address(), query, kFar);
      if (got && *got == query) ++matched;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(matched.load(), kThreads);
  EXPECT_EQ(server->query_count(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace tavik
