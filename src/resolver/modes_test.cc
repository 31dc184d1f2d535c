/*
 * Runs the modes against scripted UDP servers and checks addresses, error texts, trace and the
 * number of queries each server received. The helpers start three kinds of server: one that
 * answers with given addresses, one that replies with a name error and one that never replies.
 * Their addresses reach the code through a FakeDiscoverer or as the explicit server, and
 * resolveWith collects the trace in a StringSink. Query counts prove which servers were left
 * alone, and elapsed times prove which waits really happened.
 */
#include "resolver/modes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "resolver/local_servers.h"
#include "resolver/smart.h"
#include "testing/dns_builder.h"
#include "testing/fake_discoverer.h"
#include "testing/scripted_udp_server.h"
#include "testing/string_sink.h"

namespace tavik {
namespace {

using std::chrono::milliseconds;
using test::FakeDiscoverer;
using test::ResponseBuilder;
using test::ScriptedAction;
using test::ScriptedReply;
using test::ScriptedUdpServer;
using test::SilentScript;
using test::StartScriptedServer;
using test::StringSink;
using Addresses = std::vector<std::string>;

// The script keeps its own copy of `ips`, because it runs for each query after this function has
// returned. The answers carry the owner name h.example.test whatever was asked, so this server
// suits queries for kHost.
std::unique_ptr<ScriptedUdpServer> answering(Addresses ips) {
  return StartScriptedServer([ips](std::span<const uint8_t> q) {
    auto reply = ResponseBuilder::ReplyTo(q);
    for (const std::string& ip : ips) reply.AnswerA("h.example.test.", ip);
    return ScriptedAction{ScriptedReply{reply.Build()}};
  });
}

// Response code 3 is the DNS name error, NXDOMAIN. It makes a query fail as soon as the reply is
// in, where a silent server makes it fail by timeout.
std::unique_ptr<ScriptedUdpServer> nxdomain() {
  return StartScriptedServer([](std::span<const uint8_t> q) {
    return ScriptedAction{ScriptedReply{ResponseBuilder::ReplyTo(q).Rcode(3).Build()}};
  });
}

std::unique_ptr<ScriptedUdpServer> silent() { return StartScriptedServer(SilentScript()); }

const std::string kHost = "h.example.test";
// Waited out by silent servers, and the time the next server has to answer: long enough
// that a loaded machine cannot make an answer late.
constexpr milliseconds kShort{1000};

// Calls the Resolve overload that takes a sink, so a test can compare the whole trace. The default
// timeout is what a silent server costs.
Result<Addresses> resolveWith(const std::string& mode, const std::string& server,
                              NetworkDiscoverer& discoverer, StringSink& trace,
                              std::chrono::nanoseconds timeout = kShort) {
  return Resolve(kHost, mode, server, timeout, discoverer, trace);
}

TEST(ResolveLocalTest, AsksTheServersInTurnUntilOneAnswers) {
  auto a = silent();
  auto b = answering({"192.0.2.5", "192.0.2.6"});
  auto c = answering({"192.0.2.7"});
  auto nx = nxdomain();
  ASSERT_TRUE(a && b && c && nx);

  // Two passes, one for each way the first server can fail: by silence and by an immediate
  // NXDOMAIN. Both must lead to the second server's answer.
  for (const std::string& first : {a->address(), nx->address()}) {
    SCOPED_TRACE(first);
    FakeDiscoverer discoverer({{first, b->address(), c->address()}, "10.0.0.1", "eth0"});
    StringSink trace;
    const auto start = std::chrono::steady_clock::now();
    auto got = resolveWith("local", "", discoverer, trace);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, (Addresses{"192.0.2.5", "192.0.2.6"}));
    // The silent server costs its whole timeout before the next one is asked.
    if (first == a->address()) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, kShort);
    }
    // The whole trace is compared, so the failed first server must leave no line of its own.
    EXPECT_EQ(trace.text(), "[dns] Result: 192.0.2.5, 192.0.2.6\n");
  }
  // Counts over both passes: each first server was asked in its own pass, b in both, and c never,
  // because the walk stops at b's answer.
  EXPECT_EQ(a->query_count(), 1u);
  EXPECT_EQ(nx->query_count(), 1u);
  EXPECT_EQ(b->query_count(), 2u);
  EXPECT_EQ(c->query_count(), 0u);
}

TEST(ResolveLocalTest, Failures) {
  auto a = silent();
  auto b = nxdomain();
  ASSERT_TRUE(a && b);
  const std::string none =
      "failed to resolve " + kHost + " using local resolvers: no local DNS servers found";
  struct Case {
    std::string name;
    NetworkInfo info;
    std::optional<Error> error;
    std::string message;
  };
  const Case cases[] = {
      {"no servers", {{}, "10.0.0.1", "eth0"}, std::nullopt, none},
      // Servers found before discovery failed are not used.
      {"discovery failed", {{a->address()}, "", ""}, Error("netsh failed"), none},
      {"all fail",
       {{a->address(), b->address()}, "10.0.0.1", "eth0"},
       std::nullopt,
       "failed to resolve " + kHost +
           " using local resolvers: all local DNS servers are unreachable\n"
           "  Local resolvers tried: " +
           a->address() + ", " + b->address()},
  };
  // The "all fail" case waits out one kShort for the silent server; the other two end before any
  // query.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDiscoverer discoverer(c.info, c.error);
    StringSink trace;
    auto got = resolveWith("local", "", discoverer, trace);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(trace.text(), "");  // no result line after a failure
    // Discovery runs once per call and is not repeated after a failure.
    EXPECT_EQ(discoverer.calls, 1);
  }
  EXPECT_EQ(a->query_count(), 1u);  // only by the "all fail" case
}

TEST(ResolveGatewayTest, AsksTheGatewayOnce) {
  auto gw = answering({"192.0.2.53"});
  auto nx = nxdomain();
  ASSERT_TRUE(gw && nx);
  const std::string noGateway =
      "failed to resolve " + kHost + " using gateway: no default gateway found";
  struct Case {
    std::string name;
    NetworkInfo info;
    std::optional<Error> error;
    std::optional<Addresses> want;
    std::string message;
  };
  // The "no gateway" case still lists a DNS server, which the gateway mode must not turn to
  // instead. In the NXDOMAIN case the gateway does reply, and the message is the same as for one
  // that did not.
  const Case cases[] = {
      {"answers", {{}, gw->address(), "eth0"}, std::nullopt, Addresses{"192.0.2.53"}, ""},
      {"no gateway", {{"10.0.0.2"}, "", "eth0"}, std::nullopt, std::nullopt, noGateway},
      // The gateway was found, then reading the interface's DNS servers failed.
      {"discovery failed later",
       {{}, gw->address(), "eth0"},
       Error("dns servers"),
       std::nullopt,
       noGateway},
      {"NXDOMAIN",
       {{}, nx->address(), "eth0"},
       std::nullopt,
       std::nullopt,
       "failed to resolve " + kHost + " using gateway: gateway " + nx->address() +
           " did not respond to DNS query"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDiscoverer discoverer(c.info, c.error);
    StringSink trace;
    auto got = resolveWith("gateway", "", discoverer, trace);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, *c.want);
      EXPECT_EQ(trace.text(), "[dns] Result: 192.0.2.53\n");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.message);
      EXPECT_EQ(trace.text(), "");
    }
  }
  // Two cases carry this address, but only "answers" may query it; a second query would mean that
  // the failed discovery's gateway was used.
  EXPECT_EQ(gw->query_count(), 1u);
}

TEST(ResolveExplicitTest, AsksTheNamedServerWithoutDiscovery) {
  auto ok = answering({"192.0.2.1"});
  auto nx = nxdomain();
  ASSERT_TRUE(ok && nx);
  // Filled with a usable server and gateway, so that the zero calls checked at the end show
  // discovery was not needed rather than that it had nothing to offer.
  FakeDiscoverer discoverer({{"10.0.0.2"}, "10.0.0.1", "eth0"});
  StringSink trace;

  auto got = resolveWith("explicit", ok->address(), discoverer, trace);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, Addresses{"192.0.2.1"});
  EXPECT_EQ(trace.text(), "[dns] Result: 192.0.2.1\n");

  // Drops the result line of the successful run, so the empty trace checked at the end covers both
  // failures that follow.
  trace.clear();
  auto failed = resolveWith("explicit", nx->address(), discoverer, trace);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(),
            "failed to resolve " + kHost + " via " + nx->address() + ": NXDOMAIN for " + kHost);
  // The wrapped error stays reachable as an object, with its own text free of the outer prefix.
  ASSERT_NE(failed.error().cause(), nullptr);
  EXPECT_EQ(failed.error().cause()->message(), "NXDOMAIN for " + kHost);

  // The server's text goes to the transport as typed.
  auto bare = resolveWith("explicit", "2001:db8::1", discoverer, trace);
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().message(),
            "failed to resolve " + kHost +
                " via 2001:db8::1: connecting to 2001:db8::1: dial udp 2001:db8::1: address "
                "2001:db8::1: too many colons in address");
  EXPECT_EQ(trace.text(), "");
  EXPECT_EQ(discoverer.calls, 0);
}

// Zero or less means 3 seconds in every mode: a silent server is given up on after that long,
// not at once and not much later. The modes wait side by side, so the test takes one wait.
TEST(ResolveTest, ZeroOrLessWaitsThreeSecondsForASilentServer) {
  using std::chrono::seconds;
  struct Case {
    std::string mode;
    std::chrono::nanoseconds timeout;
  };
  const std::vector<Case> cases = {{"explicit", seconds(0)},
                                   {"local", std::chrono::nanoseconds(-1)},
                                   {"gateway", seconds(0)},
                                   {"default", seconds(-5)}};
  std::vector<std::unique_ptr<ScriptedUdpServer>> servers;
  for (size_t i = 0; i < cases.size(); ++i) {
    servers.push_back(silent());
    ASSERT_TRUE(servers.back());
  }
  // Sized before the threads start: each run writes only the elements at its own index, so the
  // vectors never reallocate under them and no lock is needed.
  std::vector<std::chrono::steady_clock::duration> took(cases.size());
  std::vector<std::string> errors(cases.size());
  std::vector<std::thread> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    // `i` is copied because the loop goes on changing it while the threads run. Everything else is
    // captured by reference and outlives the threads, which are joined below.
    runs.emplace_back([&, i] {
      const std::string& server = servers[i]->address();
      // The same server is both the local DNS server and the gateway, so one setup serves three
      // modes; the discoverer is local to the thread and shared with no other run.
      FakeDiscoverer discoverer({{server}, server, "eth0"});
      StringSink trace;
      const auto start = std::chrono::steady_clock::now();
      // The smart default over a pool of this one server: a one-label name goes straight to
      // the fallback's single query.
      auto got = cases[i].mode == "default"
                     ? resolveDefault("h", {server}, {}, 0, cases[i].timeout, trace)
                     : Resolve("h", cases[i].mode, server, cases[i].timeout, discoverer, trace);
      took[i] = std::chrono::steady_clock::now() - start;
      errors[i] = got ? "(none)" : got.error().message();
    });
  }
  // The results may be read only after every thread has been joined.
  for (std::thread& t : runs) t.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].mode + ": " + errors[i]);
    EXPECT_NE(errors[i], "(none)");
    // One query per mode: the wait is a single timeout, not several shorter attempts added up.
    EXPECT_EQ(servers[i]->query_count(), 1u);
    EXPECT_GE(took[i], seconds(3));
    // Two timeouts of 3 seconds would make 6, so this bound rules out a second full wait and still
    // leaves room for a slow machine.
    EXPECT_LT(took[i], seconds(6));
  }
}

TEST(ResolveTest, UnknownModesAskNothing) {
  FakeDiscoverer discoverer({{"10.0.0.2"}, "10.0.0.1", "eth0"});
  StringSink trace;
  // Wrong case, a leading space and an unknown word: mode names are neither folded nor trimmed.
  // The empty string is missing here because it means the default mode.
  for (const std::string mode : {"LOCAL", "Explicit", " local", "smart"}) {
    auto got = resolveWith(mode, "127.0.0.1", discoverer, trace);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "unknown server mode \"" + mode + "\"");
  }
  EXPECT_EQ(discoverer.calls, 0);
  EXPECT_EQ(trace.text(), "");
}

TEST(QueryLocalResolversTest, FirstServerWithAddressesAndItsSource) {
  auto a = nxdomain();
  auto b = silent();
  auto c = answering({"192.0.2.30"});
  ASSERT_TRUE(a && b && c);

  // The first server fails at once and the second uses up its whole kShort, yet the third still
  // answers, which it could not do if all three shared one deadline of kShort.
  auto got =
      queryLocalResolvers(Background(), {a->address(), b->address(), c->address()}, kHost, kShort);
  EXPECT_EQ(got.IPs, Addresses{"192.0.2.30"});
  EXPECT_EQ(got.Source, c->address());

  // A failed walk and an empty list look the same to the caller: no addresses and no source.
  auto none = queryLocalResolvers(Background(), {a->address()}, kHost, kShort);
  EXPECT_TRUE(none.IPs.empty());
  EXPECT_EQ(none.Source, "");
  auto empty = queryLocalResolvers(Background(), {}, kHost, kShort);
  EXPECT_TRUE(empty.IPs.empty());
  EXPECT_EQ(empty.Source, "");

  // Each server gets its own deadline from the parent: a parent already past its deadline
  // fails them all before any packet leaves.
  auto [past, release] = WithTimeout(Background(), milliseconds(-1));
  auto expired = queryLocalResolvers(past, {c->address()}, kHost, kShort);
  EXPECT_TRUE(expired.IPs.empty());
  // Still the one query from the first walk above, so the expired parent let nothing reach this
  // server.
  EXPECT_EQ(c->query_count(), 1u);
}

}  // namespace
}  // namespace tavik
