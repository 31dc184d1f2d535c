/*
 * Runs the resolution against scripted DNS servers and compares the trace as well as the result,
 * so that a change in the order, number or wording of the steps shows up. A typical test starts
 * its servers, scripts replies by name and record type, calls Run and puts the expected trace
 * together from the small text helpers below. A server answers NXDOMAIN to a name it has no script
 * for, which is where many of the "(none)" lines come from. Where several servers race, Late
 * decides the winner.
 */
#include "resolver/smart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "resolver/dnswire.h"
#include "testing/fake_discoverer.h"
#include "testing/fake_dns_server.h"
#include "testing/string_sink.h"

namespace tavik {
namespace {

using std::chrono::milliseconds;
using test::ARecord;
using test::CNAMERecord;
using test::FakeAnswer;
using test::FakeDiscoverer;
using test::FakeDnsServer;
using test::NSRecord;
using test::Rcode;
using test::Records;
using test::StartFakeDnsServer;
using test::StringSink;
using Strings = std::vector<std::string>;

// No test waits either out: a run whose answers come at once ends before the timeout, and a
// server answering this late loses every race against one that answers at once, however
// slowly a loaded machine runs the winner.
constexpr milliseconds kTimeout{10000};
// Shorter than kTimeout on purpose: a late server is slow, not failed, so it loses because another
// answer came first and not because its own query timed out.
constexpr milliseconds kLate{3000};

FakeAnswer Late(FakeAnswer answer) {
  answer.delay = kLate;
  return answer;
}

// The texts in byte order joined by ", ", as the trace lists the resolvers after "via".
std::string Sorted(Strings list) {
  // Works on the by-value copy. Tests list servers in the order they were started, which need not
  // be the byte order of their addresses.
  std::sort(list.begin(), list.end());
  return Join(list, ", ");
}

// Expected for a level when no resolver returned NS records for it, be it through NXDOMAIN or
// through an empty reply.
std::string NoNS(const std::string& level) { return "[dns]   " + level + " NS: (none)\n"; }
// `via` holds just the resolvers that returned this name server; one that answered the level with
// nothing is left out.
std::string NSLine(const std::string& level, const FakeDnsServer& ns, const Strings& via) {
  return "[dns]   " + level + " NS: " + ns.nsName() + " (via " + Sorted(via) + ")\n";
}
// The product is computed here as in the code under test: 3 levels and 2 resolvers give "= 6
// queries", and a single-label name gives "0 levels" and "= 0 queries".
std::string Stage1(const std::string& name, size_t levels, size_t resolvers) {
  return "[dns] Stage 1: NS fan-out for " + name + " (" + std::to_string(levels) +
         " levels \u00D7 " + std::to_string(resolvers) +
         " resolvers = " + std::to_string(levels * resolvers) + " queries)\n";
}
// Fits a zone with one name server; the test with several builds this line itself.
std::string Selected(const std::string& zone, const FakeDnsServer& ns) {
  return "[dns] Selected authority: " + zone + " \u2192 " + ns.nsName() + "\n";
}
// The line shows a server's name and then its address in parentheses. A fake server's name is its
// address, so the same text stands in both places.
std::string Querying(const FakeDnsServer& ns, const std::string& name) {
  return "[dns] Stage 2: Querying " + ns.address() + " (" + ns.address() + ") for " + name +
         " A (RD=0)\n";
}
// Two lines in one, since resolveDefault writes them together whenever Stage 2 fails. `message`
// may itself span several lines, as the conflict error and the private-TLD hint do.
std::string Stage2Failed(const std::string& message) {
  return "[dns] Stage 2 failed: " + message +
         "\n[dns] Falling back to Stage 3 parallel A queries\n";
}
std::string Stage3(const std::string& name, size_t resolvers) {
  return "[dns] Stage 3: Parallel A fallback for " + name + " (" + std::to_string(resolvers) +
         " resolvers)\n";
}
// `what` is the rest of the line as it stands: addresses, a response code such as NXDOMAIN, or
// addresses with a remark in parentheses.
std::string Arrow(const std::string& from, const std::string& what) {
  return "[dns]   " + from + " \u2192 " + what + "\n";
}

// A resolver `r` that knows the zone `zone` is served by `ns`.
void Delegate(FakeDnsServer& r, const std::string& zone, const FakeDnsServer& ns) {
  r.On(zone, kTypeNS, Records({NSRecord(zone, ns.nsName())}));
}

// googletest builds a new fixture for each test, so trace_ starts empty and a test can compare its
// whole text.
class SmartDefaultTest : public testing::Test {
 protected:
  // Enters at depth 0, below resolveDefaultEntry, so there is no discovery and no "Resolver pool"
  // line in the trace.
  Result<Strings> Run(const std::string& host, const Strings& pool, const Strings& locals) {
    return resolveDefault(host, pool, locals, 0, kTimeout, trace_);
  }

  StringSink trace_;
};

TEST_F(SmartDefaultTest, DelegatedNameAnsweredByItsDeepestZone) {
  auto r1 = StartFakeDnsServer(), r2 = StartFakeDnsServer(), parent = StartFakeDnsServer(),
       sub = StartFakeDnsServer();
  // Must stop the test and not merely report, because the lines after it dereference these
  // pointers.
  ASSERT_TRUE(r1 && r2 && parent && sub);
  Delegate(*r1, "lab.test", *parent);
  Delegate(*r2, "lab.test", *parent);
  Delegate(*r1, "sub.lab.test", *sub);
  // An empty reply, as opposed to NXDOMAIN. One resolver knowing the zone is enough: r1 alone
  // appears after "via" for this level, and sub.lab.test is still chosen.
  r2->On("sub.lab.test", kTypeNS, Records({}));
  sub->On("www.sub.lab.test", kTypeA,
          Records({ARecord("www.sub.lab.test", "192.0.2.10"),
                   ARecord("www.sub.lab.test", "192.0.2.11")}));

  // With no local resolvers no cross-check starts, so the trace ends at the Stage 2 query.
  auto got = Run("www.sub.lab.test", {r1->address(), r2->address()}, {});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (Strings{"192.0.2.10", "192.0.2.11"}));
  EXPECT_EQ(trace_.text(), Stage1("www.sub.lab.test", 3, 2) + NoNS("www.sub.lab.test") +
                               NSLine("sub.lab.test", *sub, {r1->address()}) +
                               NSLine("lab.test", *parent, {r1->address(), r2->address()}) +
                               Selected("sub.lab.test", *sub) + Querying(*sub, "www.sub.lab.test"));
  // Both zones were found, but sub.lab.test is the deeper one, so the server of lab.test must not
  // receive a single query.
  EXPECT_EQ(parent->queries().size(), 0u);
}

TEST_F(SmartDefaultTest, LocalAnswerWithTheSameSetIsNoConflict) {
  auto l1 = StartFakeDnsServer(), l2 = StartFakeDnsServer(), r1 = StartFakeDnsServer(),
       auth = StartFakeDnsServer();
  ASSERT_TRUE(l1 && l2 && r1 && auth);
  Delegate(*r1, "lab.test", *auth);
  auth->On("www.lab.test", kTypeA,
           Records({ARecord("www.lab.test", "192.0.2.10"), ARecord("www.lab.test", "192.0.2.11")}));
  // The first local server has no answer; the second has the same addresses, reordered and
  // one of them twice.
  l2->On("www.lab.test", kTypeA,
         Records({ARecord("www.lab.test", "192.0.2.11"), ARecord("www.lab.test", "192.0.2.10"),
                  ARecord("www.lab.test", "192.0.2.11")}));

  // The local servers are in the pool too. Having no NS records, they are missing after "via", but
  // they count in Stage 1: 2 levels times 3 resolvers are 6 queries.
  const Strings locals = {l1->address(), l2->address()};
  auto got = Run("www.lab.test", {l1->address(), l2->address(), r1->address()}, locals);
  ASSERT_TRUE(got) << got.error().message();
  // The authoritative list comes back in its own order, not the three entries of the local reply.
  EXPECT_EQ(*got, (Strings{"192.0.2.10", "192.0.2.11"}));
  // The local reply is traced as received, repeat included, although the comparison ignores order
  // and repeats.
  EXPECT_EQ(trace_.text(),
            Stage1("www.lab.test", 2, 3) + NoNS("www.lab.test") +
                NSLine("lab.test", *auth, {r1->address()}) + Selected("lab.test", *auth) +
                Querying(*auth, "www.lab.test") +
                "[dns] Stage 2.5: Split-horizon cross-check against local resolvers [" +
                Join(locals, ", ") + "]\n" +
                Arrow(l2->address(), "192.0.2.11, 192.0.2.10, 192.0.2.11 (matches authoritative)") +
                "[dns] No conflict detected\n");
  // The cross-check asks recursively, like every query to a resolver.
  ASSERT_EQ(l2->count("www.lab.test", kTypeA), 1u);
}

// The conflict error never reaches the caller here: it is traced as a Stage 2 failure, and the
// address returned is whatever wins Stage 3.
TEST_F(SmartDefaultTest, SplitHorizonConflictFallsBackToStage3) {
  auto local = StartFakeDnsServer(), r1 = StartFakeDnsServer(), auth = StartFakeDnsServer();
  ASSERT_TRUE(local && r1 && auth);
  Delegate(*r1, "lab.test", *auth);
  auth->On("override.lab.test", kTypeA, Records({ARecord("override.lab.test", "192.0.2.20")}));
  local->On("override.lab.test", kTypeA, Records({ARecord("override.lab.test", "10.0.0.99")}));
  // r1 would give the authoritative address. Delaying it lets the local server win Stage 3, which
  // makes the result predictable.
  r1->On("override.lab.test", kTypeA, Late(Records({ARecord("override.lab.test", "192.0.2.20")})));

  // `local` plays two parts: as a local resolver it causes the conflict, and as a pool member it
  // answers Stage 3.
  auto got = Run("override.lab.test", {local->address(), r1->address()}, {local->address()});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, Strings{"10.0.0.99"});
  // Stage 3 shows one arrow line only, because the race is over before r1 answers.
  EXPECT_EQ(
      trace_.text(),
      Stage1("override.lab.test", 2, 2) + NoNS("override.lab.test") +
          NSLine("lab.test", *auth, {r1->address()}) + Selected("lab.test", *auth) +
          Querying(*auth, "override.lab.test") +
          "[dns] Stage 2.5: Split-horizon cross-check against local resolvers [" +
          local->address() + "]\n" +
          Arrow(local->address(), "10.0.0.99 (differs from authoritative 192.0.2.20)") +
          "[dns] CONFLICT: authoritative and local resolvers disagree\n" +
          Stage2Failed("conflicting DNS answers for override.lab.test\n"
                       "  Authoritative (" +
                       auth->nsName() +
                       "): 192.0.2.20\n"
                       "  Local resolver (" +
                       local->address() +
                       "): 10.0.0.99\n"
                       "  The hostname resolves to different IPs depending on the DNS source.\n"
                       "  Use -server local to trust your internal DNS, or -server <ip> to "
                       "choose explicitly.") +
          Stage3("override.lab.test", 2) + Arrow(local->address(), "10.0.0.99"));
}

TEST_F(SmartDefaultTest, LocalServersWithoutAnswerLeaveNoStage25Lines) {
  auto l1 = StartFakeDnsServer(), l2 = StartFakeDnsServer(), r1 = StartFakeDnsServer(),
       auth = StartFakeDnsServer();
  ASSERT_TRUE(l1 && l2 && r1 && auth);
  Delegate(*r1, "lab.test", *auth);
  auth->On("www.lab.test", kTypeA, Records({ARecord("www.lab.test", "192.0.2.10")}));
  l2->On("www.lab.test", kTypeA, Rcode(2));  // l1 answers NXDOMAIN

  // Unlike in the tests above, the local servers are not in the pool, so the A queries counted
  // below can only come from the cross-check.
  auto got = Run("www.lab.test", {r1->address()}, {l1->address(), l2->address()});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, Strings{"192.0.2.10"});
  EXPECT_EQ(trace_.text(), Stage1("www.lab.test", 2, 1) + NoNS("www.lab.test") +
                               NSLine("lab.test", *auth, {r1->address()}) +
                               Selected("lab.test", *auth) + Querying(*auth, "www.lab.test"));
  // The trace is silent about the cross-check, so the counts have to prove that it ran: two
  // queries in all, as the first failure did not end it.
  EXPECT_EQ(l1->count("www.lab.test", kTypeA) + l2->count("www.lab.test", kTypeA), 2u);
}

TEST_F(SmartDefaultTest, CNAMEIntoAnotherZoneRunsASecondPass) {
  auto local = StartFakeDnsServer(), r1 = StartFakeDnsServer(), lab = StartFakeDnsServer(),
       other = StartFakeDnsServer();
  ASSERT_TRUE(local && r1 && lab && other);
  // One resolver knows both zones, so the second pass can find its own authority, other.test,
  // without reusing that of the first.
  Delegate(*r1, "lab.test", *lab);
  Delegate(*r1, "other.test", *other);
  // The alias target carries a final dot in the record; the second pass traces the name without
  // it.
  lab->On("www.lab.test", kTypeA, Records({CNAMERecord("www.lab.test", "web.other.test.")}));
  other->On("web.other.test", kTypeA, Records({ARecord("web.other.test", "192.0.2.40")}));
  // The cross-check of the first pass is never collected: its answer comes too late to
  // matter and would conflict if it were read.
  local->On("www.lab.test", kTypeA, Late(Records({ARecord("www.lab.test", "10.9.9.9")})));
  // The second pass cross-checks the target's name, so the local server needs an answer for that
  // name as well.
  local->On("web.other.test", kTypeA, Records({ARecord("web.other.test", "192.0.2.40")}));

  const Strings pool = {local->address(), r1->address()};
  auto got = Run("www.lab.test", pool, {local->address()});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, Strings{"192.0.2.40"});
  // Two full passes one after the other but a single Stage 2.5 block, that of the second pass. No
  // "Stage 2 failed" line stands between them, since following an alias is no failure.
  EXPECT_EQ(trace_.text(),
            Stage1("www.lab.test", 2, 2) + NoNS("www.lab.test") +
                NSLine("lab.test", *lab, {r1->address()}) + Selected("lab.test", *lab) +
                Querying(*lab, "www.lab.test") + Stage1("web.other.test", 2, 2) +
                NoNS("web.other.test") + NSLine("other.test", *other, {r1->address()}) +
                Selected("other.test", *other) + Querying(*other, "web.other.test") +
                "[dns] Stage 2.5: Split-horizon cross-check against local resolvers [" +
                local->address() + "]\n" +
                Arrow(local->address(), "192.0.2.40 (matches authoritative)") +
                "[dns] No conflict detected\n");
}

// a -> b -> a ... : the passes at depths 0 to 10 each reach Stage 2, the one at depth 11 is
// refused, and Stage 3 then runs outward until one succeeds.
TEST_F(SmartDefaultTest, CNAMELoopStopsAfterTenHops) {
  auto r1 = StartFakeDnsServer(), auth = StartFakeDnsServer();
  ASSERT_TRUE(r1 && auth);
  Delegate(*r1, "lab.test", *auth);
  auth->On("a.lab.test", kTypeA, Records({CNAMERecord("a.lab.test", "b.lab.test.")}));
  auth->On("b.lab.test", kTypeA, Records({CNAMERecord("b.lab.test", "a.lab.test.")}));
  // r1 knows an address for b but none for a. Stage 3 therefore fails in the pass at depth 10,
  // which is for a, and succeeds at depth 9, which is for b; the passes above hand that result up
  // without a Stage 3 of their own.
  r1->On("b.lab.test", kTypeA, Records({ARecord("b.lab.test", "192.0.2.50")}));

  auto got = Run("a.lab.test", {r1->address()}, {});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, Strings{"192.0.2.50"});

  std::string want;
  // The names alternate, a at even depths and b at odd ones, and each pass writes the same five
  // lines. Nothing is written on the way down after the Stage 2 query, because the alias is
  // followed at once.
  for (int depth = 0; depth <= 10; ++depth) {
    const std::string name = depth % 2 == 0 ? "a.lab.test" : "b.lab.test";
    want += Stage1(name, 2, 1) + NoNS(name) + NSLine("lab.test", *auth, {r1->address()}) +
            Selected("lab.test", *auth) + Querying(*auth, name);
  }
  // Depth 11 is odd, so the refused name is b. The refused pass writes nothing itself; the pass at
  // depth 10 traces its error.
  want += Stage2Failed(
      "CNAME chain depth exceeded for b.lab.test (max 10 hops): probable CNAME loop or "
      "misconfigured zone");
  want += Stage3("a.lab.test", 1) + Arrow(r1->address(), "NXDOMAIN");
  // Written at depth 9, whose Stage 2 ended with the Stage 3 error of depth 10. That error carries
  // no hint, as "test" is not a private label.
  want += Stage2Failed("all resolvers failed for a.lab.test: NXDOMAIN for a.lab.test");
  want += Stage3("b.lab.test", 1) + Arrow(r1->address(), "192.0.2.50");
  EXPECT_EQ(trace_.text(), want);
  // Even depths 0, 2, 4, 6, 8 and 10 make six queries for a, and odd depths 1, 3, 5, 7 and 9 make
  // five for b.
  EXPECT_EQ(auth->count("a.lab.test", kTypeA), 6u);
  EXPECT_EQ(auth->count("b.lab.test", kTypeA), 5u);
}

TEST_F(SmartDefaultTest, PassBeyondTheDepthLimitAsksNothing) {
  auto r1 = StartFakeDnsServer();
  ASSERT_TRUE(r1);
  // Starts at depth 11 directly. r1 is passed both as the pool and as local resolver, so the count
  // of zero below covers the Stage 1 queries and the cross-check alike.
  auto got = resolveDefault("x.lab.test", {r1->address()}, {r1->address()}, kMaxCNAMEDepth + 1,
                            kTimeout, trace_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "CNAME chain depth exceeded for x.lab.test (max 10 hops): probable CNAME loop or "
            "misconfigured zone");
  // The depth check comes before the Stage 1 line, so a refused pass leaves no text at all.
  EXPECT_EQ(trace_.text(), "");
  EXPECT_EQ(r1->queries().size(), 0u);
}

TEST_F(SmartDefaultTest, SingleLabelNameGoesStraightToStage3) {
  auto r1 = StartFakeDnsServer(), r2 = StartFakeDnsServer();
  ASSERT_TRUE(r1 && r2);
  // The late answer differs from the other in its address, so the result tells which server won.
  r1->On("printer", kTypeA, Late(Records({ARecord("printer", "192.0.2.61")})));
  r2->On("printer", kTypeA, Records({ARecord("printer", "192.0.2.60")}));

  // A local resolver is given, yet no Stage 2.5 line may appear: the cross-check belongs to Stage
  // 2, which is not reached without a zone.
  auto got = Run("printer", {r1->address(), r2->address()}, {r1->address()});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, Strings{"192.0.2.60"});
  EXPECT_EQ(trace_.text(), Stage1("printer", 0, 2) +
                               "[dns] Stage 1: No NS records found at any level\n" +
                               Stage3("printer", 2) + Arrow(r2->address(), "192.0.2.60"));
  // With 0 levels there is nothing to fan out, so no NS query is sent for the name.
  EXPECT_EQ(r2->count("printer", kTypeNS), 0u);
}

TEST_F(SmartDefaultTest, PrivateLabelThatNobodyKnowsGetsTheHint) {
  auto r1 = StartFakeDnsServer();
  ASSERT_TRUE(r1);
  // r1 has no script at all, so it answers NXDOMAIN to the NS query and to the Stage 3 query, and
  // both ways to an answer fail.
  auto got = Run("Printer.CORP", {r1->address()}, {});
  ASSERT_FALSE(got);
  // The hint shows the label in lower case, as it was compared, while the host name keeps the
  // spelling of the user, also in the suggested command.
  EXPECT_EQ(got.error().message(),
            "all resolvers failed for Printer.CORP: NXDOMAIN for Printer.CORP\n"
            "  Hint: the hostname uses a private TLD (.corp). Try specifying an internal DNS "
            "server:\n"
            "        tavik add -host Printer.CORP -server <internal-dns-ip>");
  // The hint is in the returned error alone; Stage 3 traces just the response code.
  EXPECT_EQ(trace_.text(), Stage1("Printer.CORP", 1, 1) + NoNS("Printer.CORP") +
                               "[dns] Stage 1: No NS records found at any level\n" +
                               Stage3("Printer.CORP", 1) + Arrow(r1->address(), "NXDOMAIN"));
}

TEST_F(SmartDefaultTest, FailingAuthorityUnderAPrivateLabelIsTracedWithTheHint) {
  auto r1 = StartFakeDnsServer(), auth = StartFakeDnsServer();
  ASSERT_TRUE(r1 && auth);
  Delegate(*r1, "internal.corp", *auth);
  // Makes the authority answer with an error code to whatever has no script, so Stage 2 fails
  // although the zone was found.
  auth->OnOther(Rcode(5));
  r1->On("app.internal.corp", kTypeA, Records({ARecord("app.internal.corp", "10.1.1.1")}));

  auto got = Run("app.internal.corp", {r1->address()}, {});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, Strings{"10.1.1.1"});
  // Here resolveAuthoritative adds the hint, so it lands in the trace behind the Stage 2 failure.
  // Stage 3 then succeeds, and the caller gets an address and no advice.
  EXPECT_EQ(trace_.text(),
            Stage1("app.internal.corp", 2, 1) + NoNS("app.internal.corp") +
                NSLine("internal.corp", *auth, {r1->address()}) + Selected("internal.corp", *auth) +
                Querying(*auth, "app.internal.corp") +
                Stage2Failed("all authoritative nameservers for zone internal.corp are "
                             "unreachable or returned empty responses\n"
                             "  Hint: the hostname uses a private TLD (.corp). Try specifying "
                             "an internal DNS server:\n"
                             "        tavik add -host app.internal.corp -server "
                             "<internal-dns-ip>") +
                Stage3("app.internal.corp", 1) + Arrow(r1->address(), "10.1.1.1"));
}

// Names a server chose reach the trace escaped: the name servers of a zone and an alias
// target, with everything its own pass derives from it. No escape sequence, line break or
// invalid byte of theirs gets through, so a reply can neither forge a "[dns] Result:" line
// nor drive the terminal; ordinary names around them print as they are.
TEST_F(SmartDefaultTest, NamesFromRepliesAreTracedEscaped) {
  auto r1 = StartFakeDnsServer(), auth = StartFakeDnsServer();
  ASSERT_TRUE(r1 && auth);
  // An alias whose labels hold CR LF, a forged result line, ESC, an invalid byte and a
  // backslash; it ends in lab.test, so its own pass asks the same zone again.
  const std::string target = "x\r\n[dns] Result: 192.0.2.66\r\n\x1b[2J\xff\\.lab.test";
  // Only the third name server can be reached. The literal of the second is split after \x1b
  // because a C++ hex escape takes in as many hex digits as follow, and the next character, c, is
  // one.
  r1->On("lab.test", kTypeNS,
         Records({NSRecord("lab.test", "ns\x1b]0;pwned\x07.evil."),  // sets a window title
                  NSRecord("lab.test",
                           "127.0.0.1:0\x1b"
                           "c\r\n."),  // an address, unusable
                  NSRecord("lab.test", auth->nsName())}));
  auth->On("www.lab.test", kTypeA, Records({CNAMERecord("www.lab.test", target + ".")}));
  auth->On(target, kTypeA, Records({ARecord(target, "192.0.2.7")}));

  auto got = Run("www.lab.test", {r1->address()}, {});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, Strings{"192.0.2.7"});
  // Raw strings hold the escaped form as printed. The dots inside the target divide it into labels
  // too, so its levels are the whole name, then those starting at "0.2.", at "2." and at "66", and
  // lastly lab.test: five, as Stage1 expects below.
  const std::string tail = R"(66\r\n\x1b[2J\xff\\.lab.test)";
  const std::string shown = R"(x\r\n[dns] Result: 192.0.2.)" + tail;
  // The name servers appear in byte order, whatever their order in the reply: the address with
  // port 0, the real server, then the name starting with "ns". The bell character prints as \a,
  // while ESC has no short form and prints as \x1b.
  const std::string servers =
      R"(127.0.0.1:0\x1bc\r\n., )" + auth->nsName() + R"(, ns\x1b]0;pwned\a.evil.)";
  // Used twice below, because both passes find lab.test as their zone with the same three servers.
  const std::string zone = "[dns]   lab.test NS: " + servers + " (via " + r1->address() + ")\n" +
                           "[dns] Selected authority: lab.test \u2192 " + servers + "\n";
  // The unusable server is tried first and costs one line in each pass; the real one then answers,
  // so the third is never queried. Its final dot, shown in the zone's lines, is gone here.
  auto unusable = [](const std::string& name) {
    return R"([dns] Stage 2: Querying 127.0.0.1:0\x1bc\r\n (127.0.0.1:0\x1bc\r\n) for )" + name +
           " A (RD=0)\n";
  };
  EXPECT_EQ(trace_.text(), Stage1("www.lab.test", 2, 1) + NoNS("www.lab.test") + zone +
                               unusable("www.lab.test") + Querying(*auth, "www.lab.test") +
                               Stage1(shown, 5, 1) + NoNS(shown) + NoNS("0.2." + tail) +
                               NoNS("2." + tail) + NoNS(tail) + zone + unusable(shown) +
                               Querying(*auth, shown));
}

// A failed discovery still hands over the servers it found: they lead the pool and are the
// local resolvers of the cross-check.
TEST_F(SmartDefaultTest, EntryUsesWhatAFailedDiscoveryFound) {
  auto local = StartFakeDnsServer(), r1 = StartFakeDnsServer(), auth = StartFakeDnsServer();
  ASSERT_TRUE(local && r1 && auth);
  Delegate(*r1, "lab.test", *auth);
  auth->On("www.lab.test", kTypeA, Records({ARecord("www.lab.test", "192.0.2.10")}));
  local->On("www.lab.test", kTypeA, Records({ARecord("www.lab.test", "192.0.2.10")}));
  NetworkInfo info;
  info.DNSServers = {local->address()};
  // Returns the servers and an error together, the case in which the entry function must use the
  // first and ignore the second.
  FakeDiscoverer discoverer(info, Error("reading the interface's DNS servers: boom"));

  Strings poolFrom;
  // A zero timeout must not mean that time is already up: the run still has to succeed, with
  // effectiveTimeout applied further down.
  auto got = resolveDefaultEntry("www.lab.test", milliseconds(0), discoverer, trace_,
                                 [&](const NetworkInfo& found) {
                                   // Records what the builder was given, so that the test can
                                   // check it apart from the pool made out of it.
                                   poolFrom = found.DNSServers;
                                   Strings pool = found.DNSServers;
                                   pool.push_back(r1->address());
                                   return pool;
                                 });
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, Strings{"192.0.2.10"});
  EXPECT_EQ(poolFrom, Strings{local->address()});
  const std::string text = trace_.text();
  // Compares the first line only, up to and including its line break: the pool line must come
  // before the first pass.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "[dns] Resolver pool: [" + local->address() + ", " + r1->address() + "]\n");
  // This line appears only if the discovered servers were also handed on as the local resolvers;
  // being in the pool would not produce it.
  EXPECT_NE(text.find("[dns] No conflict detected\n"), std::string::npos) << text;
}

TEST(AddPrivateTLDHintTest, AddsAdviceForPrivateLabelsOnly) {
  // `label` is the lower-cased form and `host` the spelling as given, final dot included;
  // "intranet.Corp." yields ".corp" in the text and "-host intranet.Corp." in the command.
  auto hint = [](const std::string& label, const std::string& host) {
    return "boom\n  Hint: the hostname uses a private TLD (." + label +
           "). Try specifying an internal DNS server:\n        tavik add -host " + host +
           " -server <internal-dns-ip>";
  };
  struct Case {
    std::string host;
    std::string message;
  };
  // Only the last label counts, so corp.example.com gets no hint, while "local", with no dot, is
  // its own last label and does. The empty name has an empty label and comes back unchanged.
  const Case cases[] = {
      {"intranet.corp", hint("corp", "intranet.corp")},
      {"intranet.CORP", hint("corp", "intranet.CORP")},
      {"intranet.Corp.", hint("corp", "intranet.Corp.")},
      {"local", hint("local", "local")},
      {"a.b.Internal", hint("internal", "a.b.Internal")},
      {"nas.lan", hint("lan", "nas.lan")},
      {"x.home", hint("home", "x.home")},
      {"x.private", hint("private", "x.private")},
      {"www.example.com", "boom"},
      {"", "boom"},
      {"corp.example.com", "boom"},
      {"x.corp..", "boom"},  // only one final dot is ignored
      {"x.localhost", "boom"},
  };
  for (const Case& c : cases) {
    // Adds the host name to a failure message, which would otherwise not tell which case of the
    // loop failed.
    SCOPED_TRACE(c.host);
    // The error gets a kind here so that the check below can find it in both outcomes, wrapped as
    // a cause and returned unchanged.
    Error got = addPrivateTLDHint(c.host, Error("boom", ErrorKind::kTimeout));
    EXPECT_EQ(got.message(), c.message);
    EXPECT_TRUE(got.Is(ErrorKind::kTimeout));  // the cause stays recognisable
  }
}

}  // namespace
}  // namespace tavik
