// Servers that misbehave on purpose, scripted on loopback: replies with the wrong ID ahead of
// the right one, from another port, over the receive buffer's size, floods of datagrams or
// answers, and pools of such servers. Every query must end in its own error or in a correct
// answer, at once when the bad reply arrives at once, and never later than its timeout
// allows. What the readers make of the bytes of a bad reply is response_test.cc's.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sink.h"
#include "resolver/authority.h"
#include "resolver/dnswire.h"
#include "resolver/fallback.h"
#include "resolver/modes.h"
#include "resolver/response.h"
#include "resolver/smart.h"
#include "resolver/transport.h"
#include "testing/dns_builder.h"
#include "testing/fake_dns_server.h"
#include "testing/scripted_udp_server.h"
#include "testing/string_sink.h"

namespace tavik {
namespace {

using std::chrono::milliseconds;
using test::ARecord;
using test::NSRecord;
using test::Records;
using test::ResponseBuilder;
using test::ScriptedAction;
using test::ScriptedReply;
using test::ScriptedUdpServer;
using test::StartFakeDnsServer;
using test::StartScriptedServer;
using test::WireName;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const std::string kHost = "www.example.test";
const std::string kZone = "example.test";
// For exchanges that should end as soon as the reply is in: a reader that waited for
// something instead would take its whole timeout, which nothing else comes near.
constexpr milliseconds kTimeout{10000};
constexpr milliseconds kPrompt = kTimeout;
// For exchanges that must wait for their deadline, and what scheduling may add to it on a
// loaded machine running sanitizer builds: anything short of one more timeout.
constexpr milliseconds kShortTimeout{1000};
constexpr milliseconds kMargin{900};

uint16_t IdOf(std::span<const uint8_t> query) {
  return static_cast<uint16_t>(query[0] << 8 | query[1]);
}

Bytes GoodA(std::span<const uint8_t> query, const std::string& ip) {
  return ResponseBuilder::ReplyTo(query).AnswerA(kHost + ".", ip).Build();
}

// Every query answered with the one reply `make` computes from it.
std::unique_ptr<ScriptedUdpServer> Replying(std::function<Bytes(std::span<const uint8_t>)> make) {
  return StartScriptedServer(
      [make](std::span<const uint8_t> q) { return ScriptedAction{{make(q)}}; });
}

// Garbage that can never pass the ID check.
Bytes Garbage(std::span<const uint8_t> query) {
  Bytes out = test::GarbageBytes(300);
  out[0] = static_cast<uint8_t>(~query[0]);
  out[1] = query[1];
  return out;
}

template <typename F>
auto Timed(F f, milliseconds& elapsed) {
  const auto start = Clock::now();
  auto result = f();
  elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  return result;
}

// What "reading response from <server>" wraps: "read udp 127.0.0.1:<port>-><server>: <why>".
void ExpectReadError(const std::string& message, const std::string& server,
                     const std::string& reason) {
  const std::string head = "reading response from " + server + ": read udp 127.0.0.1:";
  const std::string tail = "->" + server + ": " + reason;
  EXPECT_EQ(message.substr(0, head.size()), head) << message;
  ASSERT_GE(message.size(), tail.size()) << message;
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
}

// Only the first datagram is read: the right reply behind one with the wrong ID is never
// seen, and no reader waits for it. (What each reader makes of a bad reply is its own table in
// response_test.cc.)
TEST(HostileRepliesTest, TheFirstDatagramDecidesAtOnce) {
  auto server = StartScriptedServer([](auto q) {
    Bytes wrong = GoodA(q, "192.0.2.66");
    wrong[0] ^= 0x5A;
    wrong[1] ^= 0x5A;
    return ScriptedAction{{wrong}, {GoodA(q, "192.0.2.1")}};
  });
  auto good = StartFakeDnsServer();
  ASSERT_TRUE(server && good);
  good->OnOther(Records({ARecord("any.", "192.0.2.80")}));
  milliseconds took{};

  auto a = Timed([&] { return queryA(Background(), server->address(), kHost, kTimeout); }, took);
  ASSERT_FALSE(a.has_value());
  uint16_t id = IdOf(server->queries().back().bytes);
  EXPECT_EQ(a.error().message(), "A response ID mismatch (expected " + std::to_string(id) +
                                     ", got " + std::to_string(id ^ 0x5A5A) + ")");
  EXPECT_LT(took, kPrompt);

  NSResult ns =
      Timed([&] { return queryNS(Background(), server->address(), kZone, kTimeout); }, took);
  ASSERT_TRUE(ns.Err.has_value());
  id = IdOf(server->queries().back().bytes);
  EXPECT_EQ(ns.Err->message(), "NS response ID mismatch (expected " + std::to_string(id) +
                                   ", got " + std::to_string(id ^ 0x5A5A) + ")");
  EXPECT_TRUE(ns.NSRecords.empty() && ns.CNAMETarget.empty());
  EXPECT_LT(took, kPrompt);

  DiscardSink trace;
  const AuthoritativeNS authority{kZone, {server->address() + ".", good->nsName()}};
  auto auth =
      Timed([&] { return QueryAuthoritative(Background(), trace, authority, kHost, kTimeout, {}); },
            took);
  ASSERT_TRUE(auth.has_value()) << auth.error().message();
  EXPECT_EQ(*auth, (AuthoritativeAnswer{{"192.0.2.80"}, "", good->nsName()}));
  EXPECT_LT(took, kPrompt);
}

TEST(HostileRepliesTest, AFullBufferOfAnswersIsReadWholeAndOneByteMoreIsRefused) {
  // 74 compressed A records after the 34 bytes of header and question, and padding to
  // exactly the 1232 bytes of the receive buffer.
  auto packed = [](std::span<const uint8_t> q, size_t size) {
    ResponseBuilder b = ResponseBuilder::ReplyTo(q);
    for (int i = 0; i < 74; ++i) b.AnswerA(WireName::Pointer(12), "10.0.0." + std::to_string(i));
    Bytes out = b.Build();
    out.resize(size, 0xEE);
    return out;
  };
  Strings all;
  for (int i = 0; i < 74; ++i) all.push_back("10.0.0." + std::to_string(i));

  auto full = Replying([&](auto q) { return packed(q, kMaxResponseSize); });
  ASSERT_TRUE(full);
  auto a = queryA(Background(), full->address(), kHost, kTimeout);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(*a, all);

  for (size_t size : {kMaxResponseSize + 1, size_t{65000}}) {
    SCOPED_TRACE(size);
    auto over = Replying([&, size](auto q) { return packed(q, size); });
    ASSERT_TRUE(over);
    milliseconds took{};
    auto got = Timed([&] { return queryA(Background(), over->address(), kHost, kTimeout); }, took);
    ASSERT_FALSE(got.has_value());
    ExpectReadError(got.error().message(), over->address(), "reply larger than 1232 bytes");
    EXPECT_LT(took, kPrompt);
    NSResult ns = queryNS(Background(), over->address(), kZone, kTimeout);
    ASSERT_TRUE(ns.Err.has_value());
    ExpectReadError(ns.Err->message(), over->address(), "reply larger than 1232 bytes");
  }
}

TEST(HostileRepliesTest, RepliesFromAnotherPortAreNeverRead) {
  // Nothing but a stray reply: the exchange waits out its timeout.
  auto stray = StartScriptedServer([](auto q) {
    return ScriptedAction{ScriptedReply{GoodA(q, "192.0.2.66"), milliseconds(0), true}};
  });
  ASSERT_TRUE(stray);
  milliseconds took{};
  auto got =
      Timed([&] { return queryA(Background(), stray->address(), kHost, kShortTimeout); }, took);
  ASSERT_FALSE(got.has_value());
  ExpectReadError(got.error().message(), stray->address(), "i/o timeout");
  EXPECT_GE(took, kShortTimeout - milliseconds(20));
  EXPECT_LE(took, kShortTimeout + kMargin);

  // A stray reply ahead of the real one changes nothing.
  auto both = StartScriptedServer([](auto q) {
    return ScriptedAction{ScriptedReply{GoodA(q, "192.0.2.66"), milliseconds(0), true},
                          ScriptedReply{GoodA(q, "192.0.2.1"), milliseconds(50)}};
  });
  ASSERT_TRUE(both);
  auto a = queryA(Background(), both->address(), kHost, kTimeout);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(*a, Strings{"192.0.2.1"});
}

TEST(HostileRepliesTest, AFloodOfDatagramsDecidesByItsFirstAndHarmsNothingElse) {
  // 500 datagrams per query: a wrong-ID reply first, then good ones.
  auto flood = StartScriptedServer([](auto q) {
    ScriptedAction action;
    Bytes wrong = GoodA(q, "192.0.2.66");
    wrong[1] ^= 1;
    action.push_back({wrong});
    for (int i = 0; i < 499; ++i) action.push_back({GoodA(q, "192.0.2.66")});
    return action;
  });
  auto good = Replying([](auto q) { return GoodA(q, "192.0.2.1"); });
  ASSERT_TRUE(flood && good);

  milliseconds took{};
  auto got = Timed([&] { return queryA(Background(), flood->address(), kHost, kTimeout); }, took);
  ASSERT_FALSE(got.has_value());
  const uint16_t id = IdOf(flood->queries().back().bytes);
  EXPECT_EQ(got.error().message(), "A response ID mismatch (expected " + std::to_string(id) +
                                       ", got " + std::to_string(id ^ 1) + ")");
  EXPECT_LT(took, kPrompt);

  // The flooding resolver loses the race to the good one; later queries see none of it.
  DiscardSink trace;
  auto raced = Timed(
      [&] {
        return ParallelAFallback(Background(), trace, {flood->address(), good->address()}, kHost,
                                 kTimeout);
      },
      took);
  ASSERT_TRUE(raced.has_value()) << raced.error().message();
  EXPECT_EQ(*raced, Strings{"192.0.2.1"});
  EXPECT_LT(took, kPrompt);
  for (int i = 0; i < 20; ++i) {
    auto again = queryA(Background(), good->address(), kHost, kTimeout);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(*again, Strings{"192.0.2.1"});
  }
}

// The smart default with a pool of hostile resolvers beside one honest resolver: the NS
// fan-out waits for the silent one at most one timeout, and the zone's name server answers.
TEST(HostileRepliesTest, SmartDefaultAnswersPastAHostilePool) {
  auto garbage = Replying(Garbage);
  auto oneByte = Replying([](auto q) { return Bytes{q[0]}; });
  auto silent = StartScriptedServer(test::SilentScript());
  auto honest = StartFakeDnsServer();
  auto authority = StartFakeDnsServer();
  ASSERT_TRUE(garbage && oneByte && silent && honest && authority);
  honest->On(kZone, kTypeNS, Records({NSRecord(kZone, authority->nsName())}));
  authority->On(kHost, kTypeA, Records({ARecord(kHost, "192.0.2.7")}));

  const Strings pool = {garbage->address(), oneByte->address(), silent->address(),
                        honest->address()};
  DiscardSink trace;
  milliseconds took{};
  auto got = Timed([&] { return resolveDefault(kHost, pool, {}, 0, kShortTimeout, trace); }, took);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, Strings{"192.0.2.7"});
  EXPECT_LE(took, kShortTimeout + kMargin);
}

// With nothing but hostile resolvers the smart default ends in the fallback's error, whose
// cause is the failure that arrived last: the silent resolver's timeout. Stage 1 and Stage 3
// each wait one timeout for it, and nothing waits longer.
TEST(HostileRepliesTest, AllHostilePoolEndsInTheFallbackErrorWithinTwoTimeouts) {
  auto garbage = Replying(Garbage);
  auto oneByte = Replying([](auto q) { return Bytes{q[0]}; });
  auto silent = StartScriptedServer(test::SilentScript());
  ASSERT_TRUE(garbage && oneByte && silent);
  const Strings pool = {garbage->address(), silent->address(), oneByte->address()};
  DiscardSink trace;
  milliseconds took{};
  auto got = Timed([&] { return resolveDefault(kHost, pool, {}, 0, kShortTimeout, trace); }, took);
  ASSERT_FALSE(got.has_value());
  const std::string head = "all resolvers failed for " + kHost + ": ";
  const std::string& message = got.error().message();
  ASSERT_EQ(message.substr(0, head.size()), head) << message;
  ExpectReadError(message.substr(head.size()), silent->address(), "i/o timeout");
  EXPECT_GE(took, 2 * kShortTimeout - milliseconds(20));
  EXPECT_LE(took, 2 * kShortTimeout + kMargin);
}

// Every error text that can carry a name from a reply shows it escaped. The name is one that
// an alias could point to, and the texts are those of the pass that follows the alias; each
// is traced as that pass's failure, so none may bring a line break or an escape sequence.
TEST(HostileNamesTest, ErrorTextsShowTheNameEscaped) {
  const std::string name = "evil\r\n[dns] Result: 6\x1b[2J\xff\\";
  const std::string shown = R"(evil\r\n[dns] Result: 6\x1b[2J\xff\\)";
  auto nx = StartFakeDnsServer();  // a name error for every question
  ASSERT_TRUE(nx);
  test::StringSink trace;
  auto message = [](const auto& result) {
    return result.has_value() ? std::string("(none)") : result.error().message();
  };
  struct Case {
    std::string what;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"A reply, name error", message(ReadAResponse(ResponseBuilder(1).Rcode(3).Build(), 1, name)),
       "NXDOMAIN for " + shown},
      {"A reply, refused", message(ReadAResponse(ResponseBuilder(1).Rcode(5).Build(), 1, name)),
       "A query for " + shown + " returned RCodeRefused"},
      {"A reply, no address", message(ReadAResponse(ResponseBuilder(1).Build(), 1, name)),
       "no A records returned for " + shown},
      {"NS reply, server failure",
       message(ReadNSResponse(ResponseBuilder(1).Rcode(2).Build(), 1, name)),
       "NS query for " + shown + " returned RCodeServerFailure"},
      {"fallback without resolvers",
       message(ParallelAFallback(Background(), trace, {}, name, kTimeout)),
       "no resolvers available for fallback A lookup of " + shown},
      {"fallback where every resolver failed",
       message(ParallelAFallback(Background(), trace, {nx->address()}, name, kTimeout)),
       "all resolvers failed for " + shown + ": NXDOMAIN for " + shown},
      {"authority without a name server to ask",
       message(QueryAuthoritative(Background(), trace, {name + ".test", {"ns.gone.test."}},
                                  "www." + name + ".test", kTimeout, {})),
       "all authoritative nameservers for zone " + shown +
           ".test are unreachable or returned empty responses"},
      {"depth limit", message(resolveDefault(name, {}, {}, kMaxCNAMEDepth + 1, kTimeout, trace)),
       "CNAME chain depth exceeded for " + shown +
           " (max 10 hops): probable CNAME loop or misconfigured zone"},
      {"private-label hint", addPrivateTLDHint(name + ".corp", Error("boom")).message(),
       "boom\n  Hint: the hostname uses a private TLD (.corp). Try specifying an internal DNS "
       "server:\n        tavik add -host " +
           shown + ".corp -server <internal-dns-ip>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(trace.text(), "[dns] Stage 3: Parallel A fallback for " + shown +
                              " (1 resolvers)\n[dns]   " + nx->address() + " \u2192 NXDOMAIN\n");
}

}  // namespace
}  // namespace tavik
