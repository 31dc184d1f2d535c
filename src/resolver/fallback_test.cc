/*
 * Runs queryA and ParallelAFallback against scripted UDP servers, with real datagrams and real
 * time. The QueryATest cases compare the bytes sent and the exact error texts; the fallback cases
 * give the servers different reply delays, so that the order of arrival, and with it the trace, is
 * known in advance. The servers also record what they receive, which lets a test prove that a
 * query was or was not sent. The last two tests cover tasks that are still running when the call,
 * or the whole process, ends.
 */
#include "resolver/fallback.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "resolver/dnswire.h"
#include "testing/cancelable.h"
#include "testing/dns_builder.h"
#include "testing/scripted_udp_server.h"
#include "testing/string_sink.h"

namespace tavik {
namespace {

using std::chrono::milliseconds;
using test::EncodeName;
using test::ResponseBuilder;
using test::ScriptedAction;
using test::ScriptedReply;
using test::ScriptedUdpServer;
using test::SilentScript;
using test::StartScriptedServer;
using test::StringSink;
using Addresses = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

constexpr auto kTimeout = std::chrono::seconds(2);
const std::string kHost = "www.example.test";

// A server that answers every query with what `reply` makes of it, after `delay`.
std::unique_ptr<ScriptedUdpServer> replying(std::function<Bytes(std::span<const uint8_t>)> reply,
                                            milliseconds delay = milliseconds(0)) {
  // Captures by value, because the server runs this script after the helper has returned and its
  // parameters are gone.
  return StartScriptedServer([reply, delay](std::span<const uint8_t> query) {
    return ScriptedAction{ScriptedReply{reply(query), delay}};
  });
}

// Never replies but still records queries, so a test can wait for one or read the sender's address
// from it.
std::unique_ptr<ScriptedUdpServer> silent() { return StartScriptedServer(SilentScript()); }

// The records are owned by kHost whatever name the query asked for. Tests that look up other
// names, the root included, still expect these addresses.
Bytes answerA(std::span<const uint8_t> query, const Addresses& ips) {
  auto reply = ResponseBuilder::ReplyTo(query);
  for (const std::string& ip : ips) reply.AnswerA(kHost + ".", ip);
  return reply.Build();
}

// The codes used below are 2 (SERVFAIL), 3 (NXDOMAIN) and 5 (REFUSED). Only 3 is traced by name;
// the others show as "error".
Bytes withRcode(std::span<const uint8_t> query, uint8_t rcode) {
  return ResponseBuilder::ReplyTo(query).Rcode(rcode).Build();
}

// The ID is the first two bytes in network order: 0x12, 0x34 gives 0x1234.
uint16_t idOf(std::span<const uint8_t> query) {
  return static_cast<uint16_t>(query[0] << 8 | query[1]);
}

TEST(QueryATest, SendsOneRecursiveQuestionForTheCanonicalName) {
  auto server = replying([](auto q) { return answerA(q, {"192.0.2.1"}); });
  ASSERT_TRUE(server);
  struct Case {
    std::string host;
    Bytes name;
  };
  const Case cases[] = {
      {"www.Example.test", EncodeName("www.Example.test.")},  // letters keep their case
      {"www.Example.test.", EncodeName("www.Example.test.")},
      {"", Bytes{0}},  // the root name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // The cases share one server, so the count is compared with its value before the call.
    const size_t before = server->query_count();
    auto got = queryA(Background(), server->address(), c.host, kTimeout);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, Addresses{"192.0.2.1"});
    ASSERT_EQ(server->query_count(), before + 1);
    const Bytes sent = server->queries().back().bytes;
    // The 12-byte header: the ID is copied from the datagram because it is random, 0x01 0x00 sets
    // only "recursion desired", and the counts announce one question and no other records.
    Bytes want = {sent[0], sent[1], 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    for (uint8_t b : c.name) want.push_back(b);
    // Type A and class IN, both 1, as two-byte numbers after the name.
    for (uint8_t b : {0, 1, 0, 1}) want.push_back(b);
    EXPECT_EQ(sent, want);
  }
  // The ID is drawn anew for every query.
  std::vector<uint16_t> ids;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(queryA(Background(), server->address(), kHost, kTimeout).has_value());
    ids.push_back(idOf(server->queries().back().bytes));
  }
  // Asks only for two different IDs among the eight. Demanding eight distinct ones would fail by
  // chance now and then, since 28 pairs can each collide with odds of 1 in 65536.
  EXPECT_GT(std::set<uint16_t>(ids.begin(), ids.end()).size(), 1u);
}

TEST(QueryATest, PassesTheTransportErrorThroughUnwrapped) {
  auto server = silent();
  ASSERT_TRUE(server);
  auto got = queryA(Background(), server->address(), kHost, milliseconds(200));
  ASSERT_FALSE(got.has_value());
  // Must hold before queries()[0] is read below, and also shows that the timeout caused no second
  // query.
  ASSERT_EQ(server->query_count(), 1u);
  // The client's port differs from run to run, so the expected text takes it from the sender the
  // server recorded.
  EXPECT_EQ(got.error().message(), "reading response from " + server->address() + ": read udp " +
                                       server->queries()[0].from + "->" + server->address() +
                                       ": i/o timeout");
  EXPECT_TRUE(got.error().Is(ErrorKind::kTimeout));
}

TEST(QueryATest, RefusesNamesBeyondTheWireLimitsWithoutSending) {
  const std::string l63(63, 'a');
  // Three labels of 63, three dots and 61 more make 253 characters, or 254 with the final dot.
  const std::string n254 = l63 + "." + l63 + "." + l63 + "." + std::string(61, 'd');
  auto server = replying([](auto q) { return answerA(q, {"192.0.2.1"}); });
  ASSERT_TRUE(server);

  auto sent = queryA(Background(), server->address(), n254, kTimeout);  // 254 with its dot
  EXPECT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_TRUE(queryA(Background(), server->address(), n254 + ".", kTimeout).has_value());
  // Both spellings went out, so the baseline for the refusals below is two queries.
  ASSERT_EQ(server->query_count(), 2u);

  const std::string packing = "packing A query: packing Question: Name: ";
  struct Case {
    std::string host;
    std::string message;
  };
  // 255 characters, 256 with the final dot, which CanonicalQueryName refuses. With one "d" less
  // the name is 255 with its dot: it passes that check and is stopped by the message builder,
  // hence the different texts in the table.
  const std::string n256 = n254 + "dd";
  const Case cases[] = {
      {n254 + "d", packing + "name too long"},
      {n254 + "d.", packing + "name too long"},
      {n256, "invalid hostname \"" + n256 + "\": insufficient data for calculated length type"},
      {std::string(64, 'x') + ".test", packing + "segment length too long"},
      {"a..test", packing + "zero length segment"},
      {".test", packing + "zero length segment"},
      {"..", packing + "zero length segment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto got = queryA(Background(), server->address(), c.host, kTimeout);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
  // Still the two queries from above: no refused name reached the server.
  EXPECT_EQ(server->query_count(), 2u);
}

// --- the parallel fallback ---

std::vector<std::string> addressesOf(
    const std::vector<std::unique_ptr<ScriptedUdpServer>>& servers) {
  // Keeps the order of the servers, so resolvers[i] is the address of servers[i]; the expected
  // traces rely on that.
  std::vector<std::string> out;
  for (const auto& s : servers) out.push_back(s->address());
  return out;
}

TEST(ParallelAFallbackTest, FirstSuccessWinsAfterTheFailuresThatCameFirst) {
  std::vector<std::unique_ptr<ScriptedUdpServer>> servers;
  // Position and arrival differ on purpose. The second server answers at once, this one after 250
  // ms and the third after 500 ms, so the trace must list resolvers 1, 0, 2.
  servers.push_back(replying([](auto q) { return withRcode(q, 2); }, milliseconds(250)));
  servers.push_back(replying([](auto q) { return withRcode(q, 3); }));
  servers.push_back(replying(
      [](auto q) {
        return answerA(q, {"192.0.2.7", "192.0.2.8"});
      },
      milliseconds(500)));
  // Would succeed too, but a second after the winner, so it must appear neither in the result nor
  // in the trace.
  servers.push_back(
      replying([](auto q) { return answerA(q, {"192.0.2.99"}); }, milliseconds(1500)));
  for (const auto& s : servers) ASSERT_TRUE(s);
  const auto resolvers = addressesOf(servers);

  StringSink trace;
  auto got = ParallelAFallback(Background(), trace, resolvers, kHost, kTimeout);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, (Addresses{"192.0.2.7", "192.0.2.8"}));
  EXPECT_EQ(trace.text(), "[dns] Stage 3: Parallel A fallback for " + kHost + " (4 resolvers)\n" +
                              "[dns]   " + resolvers[1] + " → NXDOMAIN\n" + "[dns]   " +
                              resolvers[0] + " → error\n" + "[dns]   " + resolvers[2] +
                              " → 192.0.2.7, 192.0.2.8\n");
  // The fourth server was asked as well, although its answer was not awaited: the queries go out
  // together, not one after another.
  for (const auto& s : servers) EXPECT_EQ(s->query_count(), 1u);
}

TEST(ParallelAFallbackTest, WhenAllFailTheFailureThatArrivedLastIsWrapped) {
  std::vector<std::unique_ptr<ScriptedUdpServer>> servers;
  servers.push_back(silent());
  servers.push_back(replying([](auto q) { return withRcode(q, 5); }, milliseconds(100)));
  servers.push_back(replying([](auto q) { return withRcode(q, 3); }));
  for (const auto& s : servers) ASSERT_TRUE(s);
  const auto resolvers = addressesOf(servers);

  StringSink trace;
  // The 500 ms must stay well above the 100 ms delay of the second server, so that the silent
  // one's timeout is the last failure to arrive.
  auto got = ParallelAFallback(Background(), trace, resolvers, kHost, milliseconds(500));
  ASSERT_FALSE(got.has_value());
  const std::string timeout = "reading response from " + resolvers[0] + ": read udp " +
                              servers[0]->queries().at(0).from + "->" + resolvers[0] +
                              ": i/o timeout";
  EXPECT_EQ(got.error().message(), "all resolvers failed for " + kHost + ": " + timeout);
  // The kind survives the wrapping, so callers can still tell a timeout from other failures.
  EXPECT_TRUE(got.error().Is(ErrorKind::kTimeout));
  EXPECT_EQ(trace.text(), "[dns] Stage 3: Parallel A fallback for " + kHost + " (3 resolvers)\n" +
                              "[dns]   " + resolvers[2] + " → NXDOMAIN\n" + "[dns]   " +
                              resolvers[1] + " → error\n" + "[dns]   " + resolvers[0] +
                              " → error\n");
}

TEST(ParallelAFallbackTest, RefusesAnEmptyPoolAndHonoursTheParentContext) {
  StringSink trace;
  auto none = ParallelAFallback(Background(), trace, {}, kHost, kTimeout);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no resolvers available for fallback A lookup of " + kHost);
  // The empty pool is refused before the stage line is written.
  EXPECT_EQ(trace.text(), "");

  auto server = silent();
  ASSERT_TRUE(server);
  auto [ctx, cancel] = test::Cancelable();
  // Cancelled before the call, so the task's context is already dead when it starts. The error
  // must then be kCanceled, not a timeout after 30 seconds, and no query may go out.
  cancel();
  auto got = ParallelAFallback(ctx, trace, {server->address()}, kHost, std::chrono::seconds(30));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrorKind::kCanceled)) << got.error().message();
  EXPECT_EQ(server->query_count(), 0u);
}

// The winner returns at once; a loser answers later, after everything the caller handed in
// is gone. Under the sanitizers this shows the losers own what they use.
TEST(ParallelAFallbackTest, LosersFinishSafelyAfterTheCallReturned) {
  // The 800 ms delay has to end within the 1100 ms sleep at the bottom of the test, otherwise the
  // late delivery would go unobserved. Both servers are declared outside the block so that they
  // outlive the caller's data.
  auto slow = replying([](auto q) { return answerA(q, {"192.0.2.2"}); }, milliseconds(800));
  auto dead = silent();
  ASSERT_TRUE(slow && dead);
  {
    auto fast = replying([](auto q) { return answerA(q, {"192.0.2.1"}); });
    ASSERT_TRUE(fast);
    // The arguments live on the heap so that leaving the block really frees them, and a task that
    // still used one would be caught by the sanitizers.
    auto host = std::make_unique<std::string>("loser.example.test");
    // The winner stands last in the list, so arrival decides and not position.
    auto resolvers = std::make_unique<std::vector<std::string>>(
        std::vector<std::string>{slow->address(), dead->address(), fast->address()});
    auto trace = std::make_unique<StringSink>();
    auto [ctx, cancel] = test::Cancelable();
    const auto start = std::chrono::steady_clock::now();
    auto got = ParallelAFallback(ctx, *trace, *resolvers, *host, std::chrono::seconds(10));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, Addresses{"192.0.2.1"});
    // Below the losers' ten seconds: the call does not wait for them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(trace->text(),
              "[dns] Stage 3: Parallel A fallback for loser.example.test (3 "
              "resolvers)\n[dns]   " +
                  fast->address() + " → 192.0.2.1\n");
    // The slow loser must have sent its query before the parent context is released below:
    // a loser that starts late finds it cancelled and never asks (seen under load).
    ASSERT_TRUE(slow->WaitForQueries(1, std::chrono::seconds(60)));
  }
  // Everything above is destroyed, the parent context released; the slow loser now gets its
  // reply and delivers it into the queue that only it still holds.
  std::this_thread::sleep_for(milliseconds(1100));
}

// The command ends while a loser still waits for its reply: the process ends at once and
// cleanly, static destructors and all. A process that waited for the loser would take its
// whole timeout, which no start of a loaded machine comes near.
TEST(ParallelAFallbackDeathTest, ProcessEndsAtOnceUnderARunningLoser) {
  // This style runs the test binary afresh for the child instead of continuing from a bare fork,
  // which matters in a process that has already started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr auto kLoserTimeout = std::chrono::seconds(90);
  const auto start = std::chrono::steady_clock::now();
  // The child exits with 0 only if the lookup succeeded and the silent server has received its
  // query, so a loser is known to be waiting at that moment. Anything else gives 3 and fails the
  // test.
  EXPECT_EXIT(
      {
        auto dead = silent();
        auto fast = replying([](auto q) { return answerA(q, {"192.0.2.1"}); });
        StringSink trace;
        auto got = ParallelAFallback(Background(), trace, {dead->address(), fast->address()}, kHost,
                                     kLoserTimeout);
        std::exit(got.has_value() && dead->WaitForQueries(1, std::chrono::seconds(30)) ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
  // Measured in the parent around the child's whole life. The child's own wait is capped at 30
  // seconds, so reaching 90 would point to an exit held up by the loser.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLoserTimeout);
}

}  // namespace
}  // namespace tavik
