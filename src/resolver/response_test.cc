/*
 * Feeds replies built in memory to the three reply readers and compares the addresses, names or
 * full error texts with what each case wants. Well-formed replies mostly come from a
 * ResponseBuilder that already carries kID and a question; replies broken at an exact byte are put
 * together from Raw, Question, RecordHeader and Pointer, in that order, because DNS name pointers
 * count from the start of the header. Several broken replies recur in more than one table, since
 * the readers differ on them: a CNAME target that points at itself is skipped by the A reader but
 * fails the other two.
 */
#include "resolver/response.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "resolver/dnswire.h"
#include "testing/dns_builder.h"

namespace tavik {
namespace {

using test::ResponseBuilder;
using test::WireName;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// The ID of the query that every reply here answers.
constexpr uint16_t kID = 0x4A2B;
// kFirstAnswer is computed from this name during static initialization, so kHost has to stay
// defined above it. Neither kHost nor kZone ends in a dot, and the messages that quote them
// therefore show none.
const std::string kHost = "www.example.test";
const std::string kZone = "example.test";
// The closing words shared by many expected errors, for a reply that ends too early for the next
// read. The reader's phrase, and mostly the name of a field, stand ahead of them.
const std::string kBase = "insufficient data for base length type";

// A reply to an A query for kHost as a server writes it: kID, the question echoed.
ResponseBuilder Reply(uint16_t qtype = kTypeA) {
  // The readers skip the question section without comparing it with the query, so qtype does not
  // affect the outcome. Each call returns a fresh builder, and the cases chain their answers and
  // overrides onto it.
  return ResponseBuilder(kID).Question(kHost + ".", qtype);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  // The parts are laid end to end with no padding, so adding bytes to one part shifts the offset
  // of all that follow, and a Pointer into them has to be recomputed.
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The 12-byte header of a plain answer with kID and the given counts, then `rest`.
Bytes Raw(uint16_t questions, uint16_t answers, const Bytes& rest) {
  // Counts go out high byte first. The two flag bytes mark a response with RCODE 0, so a reader
  // passes the RCODE check and goes on to the questions. The counts are not checked against
  // `rest`, which lets a case promise 65535 answers and send one. The four zeros at the end are
  // the authority and additional counts.
  const Bytes header = {kID >> 8,
                        kID & 0xFF,
                        0x81,
                        0x80,
                        static_cast<uint8_t>(questions >> 8),
                        static_cast<uint8_t>(questions),
                        static_cast<uint8_t>(answers >> 8),
                        static_cast<uint8_t>(answers),
                        0,
                        0,
                        0,
                        0};
  return Concat({header, rest});
}

// The question of Reply() as written after the header: kHost, type A, class IN.
Bytes Question() { return Concat({test::EncodeName(kHost), {0, 1, 0, 1}}); }

// A record header whose owner points at the question's name (offset 12).
Bytes RecordHeader(uint16_t type, uint16_t length) {
  // Twelve bytes: owner pointer 2, type 2, class 2, TTL 4, length 2. The data the caller appends
  // therefore starts at kFirstAnswer + 12 for the first record. The upper byte of the type is
  // fixed at 0, so `type` must be below 256. The length is written as given, even when it
  // contradicts the data. The owner is only valid with Question() placed right after the header.
  return {0xC0,
          12,
          0,
          static_cast<uint8_t>(type),
          0,
          1,
          0,
          0,
          0,
          60,
          static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length)};
}

Bytes Pointer(size_t offset) {
  // The two top bits mark a pointer and the other 14 hold the offset, so `offset` must stay below
  // 0x4000; a larger one would spill into the mark. The shift binds tighter than the |: an offset
  // of 0x122 gives C1 22.
  return {static_cast<uint8_t>(0xC0 | offset >> 8), static_cast<uint8_t>(offset)};
}

// Where the first answer starts in a reply of Raw(1, n, Question() + ...).
const size_t kFirstAnswer = 12 + Question().size();

// `n` must not exceed the size of `bytes`, or the end iterator runs past the vector. The cuts at
// 11 and 3 used here stay within the 12 bytes of a bare header.
Bytes Prefix(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }

TEST(ReadAResponseTest, ReadsTheAddressesOfTheAnswerSection) {
  struct Case {
    std::string name;
    Bytes reply;
    Strings want;
  };
  // The overlap case, traced: the first record's address is read from C0 0C 00 01 and gives
  // 192.12.0.1. Its length of 0 makes the parser resume at those same four bytes, now an owner
  // pointer to offset 12 and type 1. The next eight bytes are class, TTL and length, and the last
  // four give 198.51.100.7. The claim of 65535 bytes does no harm in its case because only one
  // answer is promised, so no later record has to be found behind it.
  const Case cases[] = {
      {"two addresses",
       Reply().AnswerA(kHost, "192.0.2.1").AnswerA(kHost, "192.0.2.2").Build(),
       {"192.0.2.1", "192.0.2.2"}},
      {"duplicates kept",
       Reply().AnswerA(kHost, "192.0.2.1").AnswerA(kHost, "192.0.2.1").Build(),
       {"192.0.2.1", "192.0.2.1"}},
      // The owner name plays no part: the target's addresses after a CNAME count.
      {"CNAME then A",
       Reply()
           .Compress()
           .AnswerCNAME(kHost + ".", "edge.cdn.test.")
           .AnswerA("edge.cdn.test.", "198.51.100.7")
           .AnswerA("edge.cdn.test.", "198.51.100.8")
           .Build(),
       {"198.51.100.7", "198.51.100.8"}},
      {"truncated flag ignored",
       Reply().SetFlag(kFlagTruncated).AnswerA(kHost, "192.0.2.9").Build(),
       {"192.0.2.9"}},
      // The length field is not compared with 4, and other sections are never looked at.
      {"long A data, garbage after the answers",
       Reply()
           .Answer(kHost, kTypeA, kClassINET, 60, {10, 0, 0, 1, 9, 9})
           .AuthorityCount(3)
           .Raw({0xFF, 0xFF})
           .Build(),
       {"10.0.0.1"}},
      {"no question echoed",
       ResponseBuilder(kID).AnswerA(kHost, "192.0.2.3").Build(),
       {"192.0.2.3"}},
      {"the only A record claims 65535 bytes",
       Raw(1, 1, Concat({Question(), RecordHeader(kTypeA, 0xFFFF), {192, 0, 2, 9}})),
       {"192.0.2.9"}},
      // A length of 0 makes the next record start inside the first one's data: the four
      // bytes read as its address are also the owner and type of the second.
      {"an A record claims no data and overlaps the next",
       Raw(1, 2,
           Concat({Question(),
                   RecordHeader(kTypeA, 0),
                   {0xC0, 12, 0, 1},
                   {0, 1, 0, 0, 0, 60, 0, 4, 198, 51, 100, 7}})),
       {"192.12.0.1", "198.51.100.7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadAResponse(c.reply, kID, kHost);
    // This has to come before *got, which holds no value after an error. A failed ASSERT returns
    // from the test, so the cases after the failing one do not run.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Messages are compared in full, so rewording a phrase in the readers or in the parser breaks rows
// here. The rows follow the order of the walk: ID, RCODE, header, questions, answer headers,
// record bodies, and last the replies that parse but hold no address.
TEST(ReadAResponseTest, RejectsBadRepliesWithTheNestedTexts) {
  struct Case {
    std::string name;
    Bytes reply;
    std::string message;
  };
  // The ID row flips the highest and lowest bit, 18987 becoming 51754, so both bytes of the ID
  // differ; its RCODE of 3 must not show in the message. Header fields take two bytes each, which
  // tells where a cut lands: five bytes end halfway through the question count, eleven halfway
  // through the additional count. In the loop rows a pointer at offset 12 names offset 12, or the
  // one at kFirstAnswer names the next pointer, two bytes on, which points back.
  const Case cases[] = {
      {"ID mismatch before RCODE", ResponseBuilder(kID ^ 0x8001).Rcode(3).Build(),
       "A response ID mismatch (expected " + std::to_string(kID) + ", got " +
           std::to_string(kID ^ 0x8001) + ")"},
      {"NXDOMAIN", Reply().Rcode(3).Build(), "NXDOMAIN for " + kHost},
      {"rcode 1", Reply().Rcode(1).Build(), "A query for " + kHost + " returned RCodeFormatError"},
      {"rcode 2", Reply().Rcode(2).Build(),
       "A query for " + kHost + " returned RCodeServerFailure"},
      {"rcode 4", Reply().Rcode(4).Build(),
       "A query for " + kHost + " returned RCodeNotImplemented"},
      {"rcode 5", Reply().Rcode(5).Build(), "A query for " + kHost + " returned RCodeRefused"},
      {"rcode 9", Reply().Rcode(9).Build(), "A query for " + kHost + " returned 9"},
      {"rcode 15", Reply().Rcode(15).Build(), "A query for " + kHost + " returned 15"},
      {"empty datagram", {}, "parsing A response: unpacking header: id: " + kBase},
      {"one byte", {kID >> 8}, "parsing A response: unpacking header: id: " + kBase},
      {"five bytes",
       {kID >> 8, kID & 0xFF, 0x81, 0x80, 0},
       "parsing A response: unpacking header: questions: " + kBase},
      {"eleven bytes", Prefix(Raw(0, 0, {}), 11),
       "parsing A response: unpacking header: additionals: " + kBase},
      {"reserved label prefix in the question", Raw(1, 0, {0x40, 'a'}),
       "skipping questions in A response: skipping Question Name: segment prefix is reserved"},
      {"question cut in its type", Raw(1, 0, {1, 'a', 0, 0}),
       "skipping questions in A response: skipping Question Type: " + kBase},
      {"answer promised, none there", Raw(0, 1, {}), "parsing A answer header: Name: " + kBase},
      {"65535 answers promised, one sent",
       Raw(1, 0xFFFF, Concat({Question(), RecordHeader(kTypeA, 4), {1, 2, 3, 4}})),
       "parsing A answer header: Name: " + kBase},
      {"answer owner loops", Raw(0, 1, {0xC0, 12}),
       "parsing A answer header: Name: too many pointers (>10)"},
      {"owner names pointing at each other",
       Raw(1, 1, Concat({Question(), Pointer(kFirstAnswer + 2), Pointer(kFirstAnswer)})),
       "parsing A answer header: Name: too many pointers (>10)"},
      {"answer cut in its TTL", Raw(0, 1, {0, 0, 1, 0, 1, 0}),
       "parsing A answer header: TTL: " + kBase},
      {"A data cut short", Raw(0, 1, {0, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 0}),
       "parsing A record: " + kBase},
      {"other record runs past the end", Raw(0, 1, {0, 0, 16, 0, 1, 0, 0, 0, 60, 0, 9, 'x'}),
       "skipping A answer: insufficient data for resource body length"},
      {"CNAME only", Reply().AnswerCNAME(kHost, "other.test.").Build(),
       "no A records returned for " + kHost},
      // Records other than A are skipped unread, broken targets and all.
      {"alias target pointing at itself",
       Raw(1, 1, Concat({Question(), RecordHeader(kTypeCNAME, 2), Pointer(kFirstAnswer + 12)})),
       "no A records returned for " + kHost},
      {"name-server label running past the end",
       Raw(1, 1, Concat({Question(), RecordHeader(kTypeNS, 3), {5, 'a', 'b'}})),
       "no A records returned for " + kHost},
      {"no answers", Reply().Build(), "no A records returned for " + kHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadAResponse(c.reply, kID, kHost);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// Messages quote the name as the caller gave it, final dot or not.
TEST(ReadAResponseTest, NamesTheHostAsGiven) {
  // The question in this reply names kHost, not the host passed in. The difference has no effect,
  // because ReadAResponse uses the hostname for its messages only.
  auto got = ReadAResponse(Reply().Rcode(3).Build(), kID, "www.Example.test.");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "NXDOMAIN for www.Example.test.");
}

// Successes and failures share one table, since a name error and a reply without NS records count
// as success here, with an empty answer.
TEST(ReadNSResponseTest, RepliesAndTheirOutcomes) {
  struct Case {
    std::string name;
    Bytes reply;
    NSAnswer want;
    std::string err;  // "(none)" for success
  };
  auto NS = [] { return Reply(kTypeNS); };
  // Name servers keep their final dot while an alias loses it: "target.test." is wanted as
  // "target.test". The name-server label past the end and the alias pointing at itself are the
  // same bytes that ReadAResponse skips by their length; here both types are read, so they fail.
  // In the rows that promise one entry too many, the first entry is read or skipped normally and
  // the error comes from the name of the one that is not there.
  const Case cases[] = {
      {"names in answer order, duplicates kept, other types skipped",
       NS().AnswerNS(kZone, "ns2.lab.test.")
           .Answer(kZone, 16, kClassINET, 300, {3, 'v', '=', '1'})
           .AnswerNS(kZone, "ns1.lab.test.")
           .AnswerNS(kZone, "ns2.lab.test.")
           .Build(),
       {{"ns2.lab.test.", "ns1.lab.test.", "ns2.lab.test."}, ""},
       "(none)"},
      {"compressed names",
       NS().Compress().AnswerNS(kZone, "ns." + kZone).Build(),
       {{"ns.example.test."}, ""},
       "(none)"},
      {"name error", NS().Rcode(3).Build(), {}, "(none)"},
      {"alias", NS().AnswerCNAME(kZone, "target.test.").Build(), {{}, "target.test"}, "(none)"},
      {"the last of two aliases",
       NS().AnswerCNAME(kZone, "first.test.").AnswerCNAME("first.test.", "second.").Build(),
       {{}, "second"},
       "(none)"},
      {"other types only", NS().Answer(kZone, 16, kClassINET, 300, {1, 'x'}).Build(), {}, "(none)"},
      {"rcode 2",
       NS().Rcode(2).Build(),
       {},
       "NS query for example.test returned RCodeServerFailure"},
      {"rcode 9", NS().Rcode(9).Build(), {}, "NS query for example.test returned 9"},
      // The ID is compared before the RCODE; the sent ID comes first.
      {"ID mismatch",
       ResponseBuilder(kID + 1).Rcode(3).Build(),
       {},
       "NS response ID mismatch (expected " + std::to_string(kID) + ", got " +
           std::to_string(kID + 1) + ")"},
      {"one byte", {kID >> 8}, {}, "parsing NS response: unpacking header: id: " + kBase},
      {"three bytes",
       Prefix(Raw(0, 0, {}), 3),
       {},
       "parsing NS response: unpacking header: bits: " + kBase},
      {"a question promised twice",
       NS().QuestionCount(2).Build(),
       {},
       "skipping questions in NS response: skipping Question Name: " + kBase},
      {"an answer promised twice",
       NS().AnswerNS(kZone, "ns.cut.test.").AnswerCount(2).Build(),
       {},
       "parsing NS answer header: Name: " + kBase},
      {"65535 answers promised, one sent",
       Raw(1, 0xFFFF, Concat({Question(), RecordHeader(kTypeA, 4), {1, 2, 3, 4}})),
       {},
       "parsing NS answer header: Name: " + kBase},
      {"owner names pointing at each other",
       Raw(1, 1, Concat({Question(), Pointer(kFirstAnswer + 2), Pointer(kFirstAnswer)})),
       {},
       "parsing NS answer header: Name: too many pointers (>10)"},
      {"reserved prefix in a name server",
       NS().AnswerNS(kZone, WireName::Bytes({0x40, 'x', 0})).Build(),
       {},
       "parsing NS record: segment prefix is reserved"},
      {"name-server label running past the end",
       Raw(1, 1, Concat({Question(), RecordHeader(kTypeNS, 3), {5, 'a', 'b'}})),
       {},
       "parsing NS record: insufficient data for calculated length type"},
      {"alias target cut at its pointer",
       NS().AnswerCNAME(kZone, WireName::Bytes({0xC0})).Build(),
       {},
       "parsing CNAME in NS response: invalid pointer"},
      {"alias target pointing at itself",
       Raw(1, 1, Concat({Question(), RecordHeader(kTypeCNAME, 2), Pointer(kFirstAnswer + 12)})),
       {},
       "parsing CNAME in NS response: too many pointers (>10)"},
      {"other record runs past the end",
       NS().Answer(kZone, 16, kClassINET, 300, {1, 'x'}).Length(200).Build(),
       {},
       "skipping NS answer: insufficient data for resource body length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadNSResponse(c.reply, kID, kZone);
    // `want` counts only for a success; the failing rows leave it empty and it is not looked at.
    if (c.err == "(none)") {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      // The comparison covers both fields, so a stray alias beside the right name servers fails as
      // well.
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

TEST(ReadAuthoritativeResponseTest, AddressesWinOverAliases) {
  struct Case {
    std::string name;
    Bytes reply;
    AuthoritativeReply want;
  };
  // In the second row the CNAME first sets the target to "real.lab.test"; it is cleared after the
  // walk because the A record has left an address. In the third row the later CNAME overwrites the
  // earlier one.
  const Case cases[] = {
      {"addresses in answer order, duplicates kept",
       Reply()
           .AnswerA(kHost, "192.0.2.2")
           .AnswerA(kHost, "192.0.2.1")
           .AnswerA(kHost, "192.0.2.2")
           .Build(),
       {{"192.0.2.2", "192.0.2.1", "192.0.2.2"}, ""}},
      {"an alias beside addresses is dropped",
       Reply().AnswerCNAME(kHost, "real.lab.test.").AnswerA("real.lab.test", "192.0.2.5").Build(),
       {{"192.0.2.5"}, ""}},
      {"the last of two aliases",
       Reply()
           .AnswerCNAME(kHost, "one.other.test.")
           .AnswerCNAME("one.other.test", "two.other.test.")
           .Build(),
       {{}, "two.other.test"}},
      {"the only A record claims 65535 bytes",
       Raw(1, 1, Concat({Question(), RecordHeader(kTypeA, 0xFFFF), {192, 0, 2, 9}})),
       {{"192.0.2.9"}, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty optional is unequal to any value, so a refused reply fails here without a separate
    // check, and the loop goes on to the next case.
    EXPECT_EQ(ReadAuthoritativeResponse(c.reply, kID), c.want);
  }
}

// Any of these sends the caller on to the next name server.
TEST(ReadAuthoritativeResponseTest, UnusableReplies) {
  // There is no column for the outcome: this reader reports no reason, and std::nullopt is wanted
  // for each row.
  struct Case {
    std::string name;
    Bytes reply;
  };
  const Case cases[] = {
      {"name error", Reply().Rcode(3).Build()},
      {"refused", Reply().Rcode(5).Build()},
      {"another ID", ResponseBuilder(kID + 1).Question("x.", kTypeA).Build()},
      {"one byte", {kID >> 8}},
      {"other types only", Reply().Answer(kHost, 16, kClassINET, 300, {1, 'x'}).Build()},
      {"no answers", Reply().Build()},
      {"bad question", Reply().QuestionCount(3).Build()},
      {"an A record without data",
       Reply().AnswerA(kHost, "192.0.2.1").Answer(kHost, kTypeA, kClassINET, 300, {}).Build()},
      {"an alias with a reserved prefix",
       Reply().AnswerCNAME(kHost, WireName::Bytes({0x80, 0})).Build()},
      // Addresses read before a broken record are dropped with the reply.
      {"an answer promised twice", Reply().AnswerA(kHost, "192.0.2.1").AnswerCount(2).Build()},
      {"a record that cannot be skipped", Reply()
                                              .AnswerA(kHost, "192.0.2.1")
                                              .Answer(kHost, 16, kClassINET, 300, {1, 'x'})
                                              .Length(100)
                                              .Build()},
      {"owner names pointing at each other",
       Raw(1, 1, Concat({Question(), Pointer(kFirstAnswer + 2), Pointer(kFirstAnswer)}))},
      {"alias target pointing at itself",
       Raw(1, 1, Concat({Question(), RecordHeader(kTypeCNAME, 2), Pointer(kFirstAnswer + 12)}))},
      // A CNAME to the root names no target.
      {"alias to the root", Reply().AnswerCNAME(kHost, ".").Build()},
  };
  for (const Case& c : cases) {
    // The case name is streamed into the one assertion, so no trace is needed.
    EXPECT_EQ(ReadAuthoritativeResponse(c.reply, kID), std::nullopt) << c.name;
  }
}

}  // namespace
}  // namespace tavik
