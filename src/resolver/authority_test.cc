/*
 * Exercises both stages against fake DNS servers that are given answers by name and type and
 * record the queries they receive. A typical test scripts the servers with On or OnOther, calls
 * one function, then compares the result, the trace text and the recorded queries, which also show
 * who was left unasked. A query without a scripted answer yields no usable records, and several
 * tests rely on that. The functions that send nothing are tested with tables of inputs and
 * expected values.
 */
#include "resolver/authority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "resolver/dnswire.h"
#include "testing/dns_builder.h"
#include "testing/fake_dns_server.h"
#include "testing/string_sink.h"

namespace tavik {
namespace {

using std::chrono::milliseconds;
using test::ARecord;
using test::CNAMERecord;
using test::FakeAnswer;
using test::FakeDnsServer;
using test::NSRecord;
using test::Rcode;
using test::Records;
using test::ResponseBuilder;
using test::Silence;
using test::StartFakeDnsServer;
using test::StringSink;
using test::TXTRecord;
using Strings = std::vector<std::string>;

// Long enough for sanitizer builds and wine; only silent servers ever wait it out.
constexpr milliseconds kTimeout{2000};
// Waited out by a silent server, and also the time the next server has to answer: long
// enough that a loaded machine cannot make an answer late.
constexpr milliseconds kShortTimeout{1000};

// A reply computed from the query by `edit`, for answers the table form cannot express.
FakeAnswer Raw(std::function<std::vector<uint8_t>(ResponseBuilder&)> edit) {
  FakeAnswer a;
  // `edit` is copied into the answer because it runs only when a query arrives, after Raw has
  // returned. The builder starts from that query, so `edit` has only to add what is special about
  // the reply.
  a.raw = [edit](std::span<const uint8_t> query) {
    ResponseBuilder b = ResponseBuilder::ReplyTo(query);
    return edit(b);
  };
  return a;
}

// The same query answered with the ID one higher than asked.
FakeAnswer WrongID(uint8_t rcode) {
  FakeAnswer a;
  a.raw = [rcode](std::span<const uint8_t> query) {
    // The ID is the first two bytes, high byte first: 0x12 0x34 gives 0x1235. The cast wraps
    // 0xFFFF round to 0, which still differs from the ID asked.
    const uint16_t id = static_cast<uint16_t>((query[0] << 8 | query[1]) + 1);
    return ResponseBuilder(id).Rcode(rcode).Question("x.", kTypeA).Build();
  };
  return a;
}

// Lets a test compare "no error" as text too, so that a mismatch prints the message that came
// instead.
std::string ErrText(const std::optional<Error>& err) { return err ? err->message() : "(none)"; }

TEST(ExtractLabelLevelsTest, CutsSuffixesDownToTheLastTwoLabels) {
  struct Case {
    std::string host;
    Strings levels;
  };
  // The first three rows have fewer than two labels and give nothing. "a..b" splits into "a", ""
  // and "b", so its second level begins with a dot, and ".com" has two labels of which the first
  // is empty. Letter case is kept.
  const Case cases[] = {
      {"", {}},
      {"localhost", {}},
      {"localhost.", {}},
      {"example.com", {"example.com"}},
      {"a.b.c.d", {"a.b.c.d", "b.c.d", "c.d"}},
      {"www.Example.COM.", {"www.Example.COM", "Example.COM"}},
      // Empty labels count like any other.
      {"a..b", {"a..b", ".b"}},
      {".com", {".com"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractLabelLevels(c.host), c.levels) << c.host;
}

// Leaves Err and CNAMETarget empty. With no records this is therefore the shape of a query that
// succeeded without finding a name server, as after a name error.
NSResult NS(std::string level, std::string resolver, Strings records) {
  NSResult r;
  r.LabelLevel = std::move(level);
  r.Resolver = std::move(resolver);
  r.NSRecords = std::move(records);
  return r;
}

TEST(SelectAuthoritativeNSTest, PicksTheDeepestLevelWithTheUnionOfItsNames) {
  NSResult failed = NS("www.lab.test", "r1", {});
  failed.Err = Error("NS query for www.lab.test returned RCodeRefused");
  NSResult alias = NS("www.lab.test", "r2", {});
  alias.CNAMETarget = "elsewhere.test";

  struct Case {
    std::string name;
    std::vector<NSResult> results;
    std::optional<AuthoritativeNS> want;
  };
  // In the row with names from all resolvers, five names come in and three distinct ones remain.
  // NS9 leads because capital letters sort before small ones in byte order.
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"only failures, name errors and aliases",
       {failed, alias, NS("lab.test", "r3", {})},
       std::nullopt},
      {"one resolver's deeper level beats every other's shallower one",
       {NS("lab.test", "r1", {"a.ns."}), NS("sub.lab.test", "r2", {"s.ns."}),
        NS("lab.test", "r3", {"b.ns."})},
       AuthoritativeNS{"sub.lab.test", {"s.ns."}}},
      {"names from all resolvers at the level, each once, in byte order",
       {NS("lab.test", "r1", {"ns2.lab.", "ns1.lab.", "ns2.lab."}),
        NS("lab.test", "r2", {"NS9.lab.", "ns1.lab."}), failed},
       AuthoritativeNS{"lab.test", {"NS9.lab.", "ns1.lab.", "ns2.lab."}}},
      // Levels of one name never tie; other lists still choose independent of order.
      {"equal depth: the level that sorts last",
       {NS("b.test", "r1", {"b.ns."}), NS("a.test", "r1", {"a.ns."})},
       AuthoritativeNS{"b.test", {"b.ns."}}},
      {"equal depth in the other order",
       {NS("a.test", "r1", {"a.ns."}), NS("b.test", "r1", {"b.ns."})},
       AuthoritativeNS{"b.test", {"b.ns."}}},
  };
  for (const Case& c : cases) EXPECT_EQ(SelectAuthoritativeNS(c.results), c.want) << c.name;
}

TEST(QueryNSTest, AsksRecursivelyForTheLevelsNSRecords) {
  auto server = StartFakeDnsServer();
  ASSERT_TRUE(server);
  server->On(
      "lab.test", kTypeNS,
      Records({NSRecord("lab.test.", "ns2.lab.test."), TXTRecord("lab.test.", "v=1"),
               NSRecord("lab.test.", "ns1.lab.test."), NSRecord("lab.test.", "ns2.lab.test.")}));

  NSResult r = queryNS(Background(), server->address(), "lab.test", kTimeout);
  EXPECT_EQ(r.LabelLevel, "lab.test");
  EXPECT_EQ(r.Resolver, server->address());
  EXPECT_EQ(ErrText(r.Err), "(none)");
  // The TXT record between the name servers is passed over, while ns2 stays in twice: queryNS
  // keeps the answer's order and repeats, and duplicates are folded only later, in the trace and
  // in SelectAuthoritativeNS.
  EXPECT_EQ(r.NSRecords, (Strings{"ns2.lab.test.", "ns1.lab.test.", "ns2.lab.test."}));
  EXPECT_EQ(r.CNAMETarget, "");

  auto queries = server->queries();
  ASSERT_EQ(queries.size(), 1u);
  // Recursion must be requested here because a pool resolver has to find the answer elsewhere; the
  // query to an authority in stage 2 carries no flag.
  EXPECT_EQ(queries[0].flags, kFlagRecursionDesired);
  EXPECT_EQ(queries[0].name, "lab.test.");
  EXPECT_EQ(queries[0].qtype, kTypeNS);
  EXPECT_EQ(queries[0].qclass, kClassINET);
}

// The two names fail at different points, as the texts show: the overlong one as an invalid host
// name, the one with an empty label while the question is packed. The query count at the end
// proves that neither reached the server.
TEST(QueryNSTest, LevelsRefusedBeforeAnyQuery) {
  auto server = StartFakeDnsServer();
  ASSERT_TRUE(server);
  const std::string tooLong = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                              std::string(63, 'c') + "." + std::string(64, 'd');  // 256 bytes
  NSResult r = queryNS(Background(), server->address(), tooLong, kTimeout);
  EXPECT_EQ(ErrText(r.Err),
            "invalid hostname \"" + tooLong + "\": insufficient data for calculated length type");
  r = queryNS(Background(), server->address(), "a..b", kTimeout);
  EXPECT_EQ(ErrText(r.Err), "packing NS query: packing Question: Name: zero length segment");
  EXPECT_EQ(server->queries().size(), 0u);
}

TEST(QueryNSTest, TransportFailureIsStoredUnchanged) {
  auto server = StartFakeDnsServer();
  ASSERT_TRUE(server);
  server->OnOther(Silence());
  NSResult r = queryNS(Background(), server->address(), "lab.test", kShortTimeout);
  ASSERT_TRUE(r.Err);
  // The kind has to survive along with the text, so that callers can still recognise a timeout. In
  // the text check, rfind with position 0 can match only at the start, which pins the beginning of
  // the message and leaves the rest open.
  EXPECT_TRUE(r.Err->Is(ErrorKind::kTimeout)) << r.Err->message();
  EXPECT_EQ(r.Err->message().rfind("reading response from " + server->address() + ": read udp ", 0),
            0u)
      << r.Err->message();
}

TEST(ParallelNSFanOutTest, OneResultPerPairAndOneTraceLinePerLevel) {
  auto r1 = StartFakeDnsServer();
  auto r2 = StartFakeDnsServer();
  auto r3 = StartFakeDnsServer();
  ASSERT_TRUE(r1 && r2 && r3);
  // r1 and r3 agree on lab.test; r2 alone knows the sub-zone; a.sub.lab.test is no zone.
  r1->On("lab.test", kTypeNS, Records({NSRecord("lab.test", "ns2.lab.test.")}));
  r3->On("lab.test", kTypeNS,
         Records({NSRecord("lab.test", "ns2.lab.test."), NSRecord("lab.test", "NS1.lab.test.")}));
  r2->On("sub.lab.test", kTypeNS, Records({NSRecord("sub.lab.test", "ns.sub.lab.test.")}));
  // Rcode 2 is a server failure. It must keep r2 out of the via list of lab.test, while r2's
  // answer for sub.lab.test still counts: one failed pair does not discard the resolver.
  r2->On("lab.test", kTypeNS, Rcode(2));
  r3->On("a.sub.lab.test", kTypeNS, Records({CNAMERecord("a.sub.lab.test", "b.lab.test.")}));

  StringSink trace;
  const Strings pool = {r3->address(), r2->address(), r1->address()};
  const Strings levels = ExtractLabelLevels("a.sub.lab.test");
  std::vector<NSResult> results = ParallelNSFanOut(Background(), trace, pool, levels, kTimeout);

  // Three resolvers times three levels (a.sub.lab.test, sub.lab.test and lab.test) make 9. Results
  // stand in order of arrival, so the loop counts each pair instead of expecting it at a fixed
  // position.
  ASSERT_EQ(results.size(), 9u);
  for (const std::string& resolver : pool) {
    for (const std::string& level : levels) {
      EXPECT_EQ(std::count_if(results.begin(), results.end(),
                              [&](const NSResult& r) {
                                return r.Resolver == resolver && r.LabelLevel == level;
                              }),
                1)
          << resolver << " " << level;
    }
  }
  // Which of the two addresses sorts first is not known beforehand, so min and max rebuild the
  // sorted order of the via list.
  const std::string via13 =
      std::min(r1->address(), r3->address()) + ", " + std::max(r1->address(), r3->address());
  // The lines follow the level list, deepest first. For lab.test, ns2 is reported by both r1 and
  // r3 but appears once, and NS1 comes ahead of it in byte order although r3 lists it second.
  EXPECT_EQ(trace.text(),
            "[dns]   a.sub.lab.test NS: (none)\n"
            "[dns]   sub.lab.test NS: ns.sub.lab.test. (via " +
                r2->address() +
                ")\n"
                "[dns]   lab.test NS: NS1.lab.test., ns2.lab.test. (via " +
                via13 + ")\n");
}

TEST(ParallelNSFanOutTest, ResolversListedTwiceAppearOnceAfterVia) {
  auto r1 = StartFakeDnsServer();
  ASSERT_TRUE(r1);
  r1->On("lab.test", kTypeNS, Records({NSRecord("lab.test", "ns.lab.test.")}));
  StringSink trace;
  auto results =
      ParallelNSFanOut(Background(), trace, {r1->address(), r1->address()}, {"lab.test"}, kTimeout);
  // The repeated resolver still makes two pairs, hence two results; only the trace folds them into
  // one address.
  EXPECT_EQ(results.size(), 2u);
  EXPECT_EQ(trace.text(), "[dns]   lab.test NS: ns.lab.test. (via " + r1->address() + ")\n");
}

TEST(ParallelNSFanOutTest, NoPairsMeansNoQueryAndNoTrace) {
  auto r1 = StartFakeDnsServer();
  ASSERT_TRUE(r1);
  StringSink trace;
  // Either empty list makes the number of pairs zero. The second call names a live server, which
  // would have recorded a query had one been sent.
  EXPECT_TRUE(ParallelNSFanOut(Background(), trace, {}, {"lab.test"}, kTimeout).empty());
  EXPECT_TRUE(ParallelNSFanOut(Background(), trace, {r1->address()}, {}, kTimeout).empty());
  EXPECT_EQ(trace.text(), "");
  EXPECT_EQ(r1->queries().size(), 0u);
}

TEST(ResolveNSHostnameTest, AddressesNeedNoLookup) {
  auto resolver = StartFakeDnsServer();
  ASSERT_TRUE(resolver);
  for (std::string ns : {"192.0.2.7.", "192.0.2.7", "127.0.0.1:5353.", "[::1]:53."}) {
    // The expected value is the input less one final dot and nothing else: no port is added to a
    // bare address, and a port that is there stays.
    std::string want = ns.back() == '.' ? ns.substr(0, ns.size() - 1) : ns;
    EXPECT_EQ(resolveNSHostname(Background(), ns, {resolver->address()}, kTimeout), want);
  }
  EXPECT_EQ(resolver->queries().size(), 0u);
}

TEST(ResolveNSHostnameTest, AsksResolversInOrderUntilOneAnswers) {
  auto r1 = StartFakeDnsServer();
  auto r2 = StartFakeDnsServer();
  auto r3 = StartFakeDnsServer();
  ASSERT_TRUE(r1 && r2 && r3);
  // r1 has nothing for this name, so it is asked once and passed over. r2 gives two addresses, of
  // which the first is taken, and r3 could answer too but must stay unasked because the loop ends
  // at r2.
  r2->On("ns1.lab.test", kTypeA,
         Records({ARecord("ns1.lab.test", "192.0.2.53"), ARecord("ns1.lab.test", "192.0.2.54")}));
  r3->On("ns1.lab.test", kTypeA, Records({ARecord("ns1.lab.test", "192.0.2.99")}));
  auto got = resolveNSHostname(Background(), "ns1.lab.test.",
                               {r1->address(), r2->address(), r3->address()}, kTimeout);
  EXPECT_EQ(got, "192.0.2.53");
  EXPECT_EQ(r1->count("ns1.lab.test", kTypeA), 1u);
  EXPECT_EQ(r3->queries().size(), 0u);
  ASSERT_EQ(r2->queries().size(), 1u);
  EXPECT_EQ(r2->queries()[0].flags, kFlagRecursionDesired);

  // Neither resolver knows this name, so the loop runs out. The error quotes the name without its
  // final dot and gives no reason for the single lookups.
  got = resolveNSHostname(Background(), "ns9.lab.test.", {r1->address(), r2->address()}, kTimeout);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "could not resolve NS hostname \"ns9.lab.test\" via any resolver");
}

// Gives each test its own resolver, two name servers and a trace. Query writes to that one trace,
// so a test that calls it repeatedly and compares the whole text has to clear it in between.
class QueryAuthoritativeTest : public testing::Test {
 protected:
  void SetUp() override {
    resolver_ = StartFakeDnsServer();
    ns1_ = StartFakeDnsServer();
    ns2_ = StartFakeDnsServer();
    // A fatal failure in SetUp makes the test framework skip the test body, so no test goes on to
    // use a null server.
    ASSERT_TRUE(resolver_ && ns1_ && ns2_);
  }

  // ns1_ is listed first and therefore asked first, since QueryAuthoritative keeps the order of
  // the list. nsName() is an address with a port, so no lookup at the resolver is needed.
  AuthoritativeNS Authority() const { return {"lab.test", {ns1_->nsName(), ns2_->nsName()}}; }
  Result<AuthoritativeAnswer> Query(const std::string& host, AuthoritativeNS authority,
                                    milliseconds timeout = kTimeout) {
    return QueryAuthoritative(Background(), trace_, authority, host, timeout,
                              {resolver_->address()});
  }
  // The address stands in both places because a name server given as an address resolves to
  // itself. A server found by name has a different line.
  std::string Line(const FakeDnsServer& ns, const std::string& host) const {
    return "[dns] Stage 2: Querying " + ns.address() + " (" + ns.address() + ") for " + host +
           " A (RD=0)\n";
  }

  StringSink trace_;
  std::unique_ptr<FakeDnsServer> resolver_, ns1_, ns2_;
};

TEST_F(QueryAuthoritativeTest, FirstNameServerAnswersWithoutRecursion) {
  ns1_->On("www.lab.test", kTypeA,
           Records({ARecord("www.lab.test", "192.0.2.2"), ARecord("www.lab.test", "192.0.2.1"),
                    ARecord("www.lab.test", "192.0.2.2")}));
  auto got = Query("www.lab.test", Authority());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got,
            (AuthoritativeAnswer{{"192.0.2.2", "192.0.2.1", "192.0.2.2"}, "", ns1_->nsName()}));
  EXPECT_EQ(trace_.text(), Line(*ns1_, "www.lab.test"));
  auto queries = ns1_->queries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].flags, 0x0000);
  EXPECT_EQ(queries[0].name, "www.lab.test.");
  EXPECT_EQ(queries[0].qtype, kTypeA);
  EXPECT_EQ(ns2_->queries().size(), 0u);
}

// What makes a reply unusable is ReadAuthoritativeResponse's table; here, that any such reply
// sends the query on to the next name server without a word.
TEST_F(QueryAuthoritativeTest, UnusableAnswersMoveOnToTheNextNameServer) {
  ns2_->OnOther(Records({ARecord("any.", "192.0.2.80")}));
  struct Case {
    std::string name;
    FakeAnswer answer;
  };
  // Even a name error (rcode 3) does not settle the matter: the next name server is still asked.
  const Case cases[] = {
      {"nx", Rcode(3)},
      {"wrong-id", WrongID(0)},
      {"other-types-only", Records({TXTRecord("other-types-only.lab.test", "x")})},
      // Addresses read before a broken record are dropped with the response.
      {"bad-header", Raw([](ResponseBuilder& b) {
         return b.AnswerA("bad-header.lab.test", "192.0.2.1").AnswerCount(2).Build();
       })},
  };
  for (const Case& c : cases) {
    // A host name of its own for each case keeps the scripted answers on ns1_ apart.
    const std::string host = c.name + ".lab.test";
    ns1_->On(host, kTypeA, c.answer);
    // Without this the exact comparison below would also see the lines of earlier cases.
    trace_.clear();
    auto got = Query(host, Authority());
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, (AuthoritativeAnswer{{"192.0.2.80"}, "", ns2_->nsName()})) << c.name;
    EXPECT_EQ(trace_.text(), Line(*ns1_, host) + Line(*ns2_, host)) << c.name;
  }
}

TEST_F(QueryAuthoritativeTest, SilentNameServerCostsItsTimeoutAndMovesOn) {
  ns1_->OnOther(Silence());
  ns2_->OnOther(Records({ARecord("any.", "192.0.2.80")}));
  // The second server gets a full timeout of its own, because each exchange starts a new deadline;
  // the time lost on ns1_ is not taken from it.
  auto got = Query("www.lab.test", Authority(), kShortTimeout);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Addresses, Strings{"192.0.2.80"});
  // A silent server is asked once and not again before the stage moves on.
  EXPECT_EQ(ns1_->queries().size(), 1u);
}

TEST_F(QueryAuthoritativeTest, AnAliasComesBackWithItsNameServer) {
  ns1_->On("twice.lab.test", kTypeA,
           Records({CNAMERecord("twice.lab.test", "one.other.test."),
                    CNAMERecord("one.other.test", "two.other.test.")}));
  auto got = Query("twice.lab.test", Authority());
  ASSERT_TRUE(got);
  // The chain runs from twice.lab.test over one.other.test to two.other.test. The last target is
  // returned without its final dot, and following it is left to the caller.
  EXPECT_EQ(*got, (AuthoritativeAnswer{{}, "two.other.test", ns1_->nsName()}));
}

TEST_F(QueryAuthoritativeTest, UnresolvableNameServerIsSkippedWithoutTrace) {
  ns2_->OnOther(Records({ARecord("any.", "192.0.2.80")}));
  auto got = Query("www.lab.test", {"lab.test", {"ns-gone.lab.test.", ns2_->nsName()}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Nameserver, ns2_->nsName());
  // The lookup of ns-gone fails before its trace line would be written, so the trace holds ns2_'s
  // line alone; the count below shows that the lookup did take place.
  EXPECT_EQ(trace_.text(), Line(*ns2_, "www.lab.test"));
  EXPECT_EQ(resolver_->count("ns-gone.lab.test", kTypeA), 1u);
}

TEST_F(QueryAuthoritativeTest, EveryNameServerFailing) {
  // The two servers fail in different ways: ns-gone has no address, and ns1_ replies without
  // anything usable. The error names only the zone, and the trace shows only the server that was
  // really queried.
  auto got = Query("www.lab.test", {"lab.test", {"ns-gone.lab.test.", ns1_->nsName()}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "all authoritative nameservers for zone lab.test are unreachable or returned empty "
            "responses");
  EXPECT_EQ(trace_.text(), Line(*ns1_, "www.lab.test"));
}

TEST_F(QueryAuthoritativeTest, NamesRefusedBeforeOrAtTheFirstNameServer) {
  // 250 letters and the 9 characters of ".lab.test" make 259. The name is refused ahead of the
  // loop, so the trace stays empty although both name servers are ready to be asked.
  const std::string tooLong = std::string(250, 'a') + ".lab.test";
  auto got = Query(tooLong, Authority());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "invalid hostname \"" + tooLong + "\": insufficient data for calculated length type");
  EXPECT_EQ(trace_.text(), "");

  // The builder's refusal stops the stage at the first name server with an address.
  got = Query("a..lab.test", {"lab.test", {"ns-gone.lab.test.", ns1_->nsName(), ns2_->nsName()}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "packing authoritative A query: packing Question: Name: zero length segment");
  // ns-gone was skipped at the lookup, ns1_'s line was written before packing failed, and ns2_ was
  // never reached. The line therefore appears although no query was sent.
  EXPECT_EQ(trace_.text(), Line(*ns1_, "a..lab.test"));
  EXPECT_EQ(ns1_->queries().size() + ns2_->queries().size(), 0u);
}

// A name server found by name is asked at port 53 of the address that the lookup gives. That
// needs port 53 of 127.0.0.1 (the one loopback address that serves replies under wine too),
// which not every machine has free.
TEST_F(QueryAuthoritativeTest, NameServerFoundByNameIsAskedAtPort53) {
  const std::string ip = "127.0.0.1";
  auto bound = FakeDnsServer::Start(ip, 53);
  if (!bound) GTEST_SKIP() << "no port 53 on " << ip << ": " << bound.error().message();
  auto ns = std::move(*bound);
  resolver_->On("ns1.lab.test", kTypeA, Records({ARecord("ns1.lab.test", ip)}));
  ns->On("www.lab.test", kTypeA, Records({ARecord("www.lab.test", "192.0.2.33")}));

  auto got = Query("www.lab.test", {"lab.test", {"ns1.lab.test."}});
  ASSERT_TRUE(got) << got.error().message();
  // Nameserver keeps its final dot, as listed in the authority, while the trace line below drops
  // it. Name and address differ in that line, so Line cannot build it.
  EXPECT_EQ(*got, (AuthoritativeAnswer{{"192.0.2.33"}, "", "ns1.lab.test."}));
  EXPECT_EQ(trace_.text(),
            "[dns] Stage 2: Querying ns1.lab.test (" + ip + ") for www.lab.test A (RD=0)\n");
}

}  // namespace
}  // namespace tavik
