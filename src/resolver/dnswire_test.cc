#include "resolver/dnswire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "testing/dns_builder.h"

namespace tavik {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ResponseBuilder;
using test::WireName;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes Header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns = 0,
             uint16_t ar = 0) {
  Bytes out;
  for (uint16_t v : {id, flags, qd, an, ns, ar}) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

// Type, class, TTL and length of a record, after its owner name.
Bytes RecordTail(uint16_t type, uint16_t length) {
  return {static_cast<uint8_t>(type >> 8),   static_cast<uint8_t>(type),  0, 1, 0, 0, 1, 0x2C,
          static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

// A canonical name of exactly `length` bytes made of labels of at most 63 bytes.
std::string NameOfLength(size_t length) {
  std::string name;
  while (length - name.size() > 64) name += std::string(63, 'a') + ".";
  return name + std::string(length - name.size() - 1, 'b') + ".";
}

// Reads a response the way the resolver does: header, questions, then every answer, with
// A bodies as addresses, NS and CNAME bodies as names, anything else skipped. Gives the
// parser's own error text, or one line per answer.
Result<std::vector<std::string>> Walk(const Bytes& msg) {
  MessageParser p(msg);
  auto h = p.ReadHeader();
  if (!h) return std::unexpected(h.error());
  if (auto s = p.SkipQuestions(h->questions); !s) return std::unexpected(s.error());
  std::vector<std::string> out;
  for (int i = 0; i < h->answers; ++i) {
    auto rh = p.ReadResourceHeader();
    if (!rh) return std::unexpected(rh.error());
    std::string line = rh->name + " " + std::to_string(rh->type) + " ";
    if (rh->type == kTypeA) {
      auto a = p.ReadA();
      if (!a) return std::unexpected(a.error());
      line += *a;
    } else if (rh->type == kTypeNS || rh->type == kTypeCNAME) {
      auto n = p.ReadName();
      if (!n) return std::unexpected(n.error());
      line += *n;
    } else {
      if (auto s = p.SkipResource(); !s) return std::unexpected(s.error());
      line += "skipped";
    }
    out.push_back(line);
  }
  return out;
}

// The answers joined by "|", or the error text.
std::string Outcome(const Result<std::vector<std::string>>& r) {
  return r ? Join(*r, "|") : r.error().message();
}

TEST(CanonicalNameTest, AppendsTheFinalDotOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.example", "a.example."},
      {"a.example.", "a.example."},
      {"", "."},
      {".", "."},
      {"Mixed.Case", "Mixed.Case."},
      {"a..b", "a..b."},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(CanonicalName(host), want) << host;
}

TEST(CheckNameLengthTest, RefusesOnlyNamesOverTwoHundredFiftyFiveBytes) {
  EXPECT_TRUE(CheckNameLength(std::string(255, 'a')));
  auto s = CheckNameLength(std::string(256, 'a'));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "insufficient data for calculated length type");
}

TEST(BuildQueryTest, WritesTheExactQueryForm) {
  auto q = BuildQuery(0xBEEF, kFlagRecursionDesired, "a.Example.", kTypeA, kClassINET);
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(*q, Cat({Header(0xBEEF, 0x0100, 1, 0), {1, 'a', 7}, Text("Example"), {0, 0, 1, 0, 1}}));
  EXPECT_GE(q->capacity(), kQueryReserve);

  // The flags word is written as given: no recursion for authoritative queries.
  auto norec = BuildQuery(7, 0x0000, "a.example.", kTypeNS, kClassINET);
  ASSERT_TRUE(norec);
  EXPECT_EQ(Bytes(norec->begin(), norec->begin() + 4), (Bytes{0, 7, 0, 0}));
  EXPECT_EQ(Bytes(norec->end() - 4, norec->end()), (Bytes{0, 2, 0, 1}));

  auto root = BuildQuery(1, 0x0100, ".", kTypeA, kClassINET);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, Cat({Header(1, 0x0100, 1, 0), {0, 0, 1, 0, 1}}));

  EXPECT_EQ(*BuildQuery(9, 0x0100, CanonicalName("a.example"), kTypeA, kClassINET),
            *BuildQuery(9, 0x0100, CanonicalName("a.example."), kTypeA, kClassINET));
}

TEST(BuildQueryTest, LimitsOfNamesAndLabels) {
  const std::string l63(63, 'x');
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  } cases[] = {
      {NameOfLength(254), ""},
      {NameOfLength(255), "packing Question: Name: name too long"},
      {NameOfLength(256), "packing Question: Name: name too long"},
      {l63 + ".example.", ""},
      {l63 + "x.example.", "packing Question: Name: segment length too long"},
      {".example.", "packing Question: Name: zero length segment"},
      {"a..example.", "packing Question: Name: zero length segment"},
      {"..", "packing Question: Name: zero length segment"},
      // The first bad label decides.
      {l63 + "x..", "packing Question: Name: segment length too long"},
      {"a.example", "packing Question: Name: non-canonical name"},
      {"", "packing Question: Name: non-canonical name"},
  };
  for (const Case& c : cases) {
    auto q = BuildQuery(1, 0x0100, c.name, kTypeA, kClassINET);
    if (c.error.empty()) {
      ASSERT_TRUE(q) << c.name << ": " << q.error().message();
      // Header, labels with their length bytes (one per dot) and the final zero, type, class.
      EXPECT_EQ(q->size(), 12 + c.name.size() + 1 + 4) << c.name;
    } else {
      ASSERT_FALSE(q) << c.name;
      EXPECT_EQ(q.error().message(), c.error) << c.name.size();
    }
  }
  EXPECT_EQ(NameOfLength(254).size(), 254u);
  EXPECT_EQ(NameOfLength(255).size(), 255u);
}

TEST(MessageParserTest, ReadsTheHeaderFields) {
  Bytes msg = Header(0xA1B2, 0x8583, 1, 2, 3, 4);
  MessageParser p(msg);
  auto h = p.ReadHeader();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->id, 0xA1B2);
  EXPECT_EQ(h->flags, 0x8583);
  EXPECT_EQ(h->rcode(), 3);
  EXPECT_EQ(h->questions, 1);
  EXPECT_EQ(h->answers, 2);
  EXPECT_EQ(h->authorities, 3);
  EXPECT_EQ(h->additionals, 4);
  EXPECT_EQ(p.offset(), 12u);
}

TEST(MessageParserTest, TruncatedHeaderNamesTheFirstMissingField) {
  const char* fields[] = {"id", "bits", "questions", "answers", "authorities", "additionals"};
  Bytes full = Header(1, 2, 3, 4, 5, 6);
  for (size_t cut = 0; cut < 12; ++cut) {
    Bytes msg(full.begin(), full.begin() + cut);
    MessageParser p(msg);
    auto h = p.ReadHeader();
    ASSERT_FALSE(h) << cut;
    EXPECT_EQ(h.error().message(), std::string("unpacking header: ") + fields[cut / 2] +
                                       ": insufficient data for base length type")
        << cut;
  }
}

// A response as servers write it: a question, a CNAME whose owner points at the question
// and whose target is compressed, then an A record for the target.
//   12 question name, 23 type, 25 class, 27 CNAME owner pointer, 29 type, 31 class,
//   33 TTL, 37 length, 39 target, 43 A owner pointer, 45 type, 47 class, 49 TTL,
//   53 length, 55 address, 59 end.
Bytes CompressedResponse() {
  return Cat({Header(0x1234, 0x8180, 1, 2),
              {1, 'a', 7},
              Text("example"),
              {0, 0, 1, 0, 1},
              {0xC0, 0x0C},
              RecordTail(kTypeCNAME, 4),
              {1, 'b', 0xC0, 0x0E},
              {0xC0, 0x27},
              RecordTail(kTypeA, 4),
              {192, 0, 2, 1}});
}

TEST(MessageParserTest, WalksACompressedResponse) {
  auto r = Walk(CompressedResponse());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(*r, testing::ElementsAre("a.example. 5 b.example.", "b.example. 1 192.0.2.1"));

  const Bytes msg = CompressedResponse();
  MessageParser p(msg);
  ASSERT_TRUE(p.ReadHeader());
  ASSERT_TRUE(p.SkipQuestion());
  auto rh = p.ReadResourceHeader();
  ASSERT_TRUE(rh);
  EXPECT_EQ(rh->klass, kClassINET);
  EXPECT_EQ(rh->ttl, 300u);
  EXPECT_EQ(rh->length, 4);
}

TEST(MessageParserTest, EveryCutOfAGoodResponseGivesTheExactText) {
  const std::string base = "insufficient data for base length type";
  const std::string calc = "insufficient data for calculated length type";
  struct Range {
    size_t from, to;  // cuts from..to inclusive
    std::string text;
  } ranges[] = {
      {12, 12, "skipping Question Name: " + base},
      {13, 13, "skipping Question Name: " + calc},
      {14, 14, "skipping Question Name: " + base},
      {15, 21, "skipping Question Name: " + calc},
      {22, 22, "skipping Question Name: " + base},
      {23, 24, "skipping Question Type: " + base},
      {25, 26, "skipping Question Class: " + base},
      {27, 27, "Name: " + base},
      {28, 28, "Name: invalid pointer"},
      {29, 30, "Type: " + base},
      {31, 32, "Class: " + base},
      {33, 36, "TTL: " + base},
      {37, 38, "Length: " + base},
      {39, 39, base},  // the CNAME target, not nested
      {40, 40, calc},
      {41, 41, base},
      {42, 42, "invalid pointer"},
      {43, 43, "Name: " + base},
      {44, 44, "Name: invalid pointer"},
      {45, 46, "Type: " + base},
      {47, 48, "Class: " + base},
      {49, 52, "TTL: " + base},
      {53, 54, "Length: " + base},
      {55, 58, base},  // the A address, not nested
  };
  const Bytes full = CompressedResponse();
  ASSERT_EQ(full.size(), 59u);
  size_t next = 12;
  for (const Range& r : ranges) {
    ASSERT_EQ(r.from, next) << "ranges must cover every cut";
    next = r.to + 1;
    for (size_t cut = r.from; cut <= r.to; ++cut) {
      EXPECT_EQ(Outcome(Walk(Bytes(full.begin(), full.begin() + cut))), r.text) << cut;
    }
  }
}

TEST(MessageParserTest, NameDecoding) {
  const std::string l63(63, 'x');
  std::vector<uint8_t> label63 = Cat({{63}, Text(l63)});
  struct Case {
    std::string what;
    Bytes name;        // starts at offset 12, right after the header
    std::string want;  // the decoded name, or "Name: <error>"
  } cases[] = {
      {"root", {0}, "."},
      {"pointer to the root", {0xC0, 0x0E, 0}, "."},
      {"forward pointer", {0xC0, 0x0E, 1, 'f', 0}, "f."},
      {"bytes 192-255 all start pointers",
       {0xFF, 0xFF},
       "Name: insufficient data for base length type"},
      {"length 63 is a label", Cat({label63, {0}}), l63 + "."},
      {"length 64", {0x40, 'a'}, "Name: segment prefix is reserved"},
      {"length 191", {0xBF, 'a'}, "Name: segment prefix is reserved"},
      {"pointer as the last byte", {1, 'a', 0xC0}, "Name: invalid pointer"},
      {"pointer to itself", {0xC0, 0x0C}, "Name: too many pointers (>10)"},
      {"short label and pointer loop", {1, 'a', 0xC0, 0x0C}, "Name: too many pointers (>10)"},
      // Long labels around a loop reach the length limit before the pointer limit.
      {"long label and pointer loop", Cat({label63, {0xC0, 0x0C}}), "Name: name too long"},
      {"label past the end", {5, 'a', 'b'}, "Name: insufficient data for calculated length type"},
      {"dot in a label", {3, 'a', '.', 'b', 0}, "Name: invalid dns name"},
      // Bounds come first: a label with a dot that also runs past the end lacks data.
      {"dot in a label past the end",
       {5, 'a', '.'},
       "Name: insufficient data for calculated length type"},
      {"no terminating zero", {1, 'a'}, "Name: insufficient data for base length type"},
      {"254 bytes decoded", Cat({label63, label63, label63, {61}, Text(std::string(61, 'y')), {0}}),
       l63 + "." + l63 + "." + l63 + "." + std::string(61, 'y') + "."},
      {"255 bytes decoded", Cat({label63, label63, label63, {62}, Text(std::string(62, 'y')), {0}}),
       "Name: name too long"},
      {"too long wins over a later fault", Cat({label63, label63, label63, label63, {0x40}}),
       "Name: name too long"},
  };
  for (const Case& c : cases) {
    Bytes msg = Cat({Header(1, 0x8180, 0, 1), c.name});
    // Successful names get the rest of a record so that its header reads whole.
    if (c.want.rfind("Name: ", 0) != 0) msg = Cat({msg, RecordTail(kTypeA, 0)});
    MessageParser p(msg);
    ASSERT_TRUE(p.ReadHeader());
    auto rh = p.ReadResourceHeader();
    EXPECT_EQ(rh ? rh->name : rh.error().message(), c.want) << c.what;
  }
}

// A reader that never looks at owner names has them checked only: every outcome of the
// decoder, the same error or the same place to read on from, without the text.
TEST(MessageParserTest, OwnerNameCheckedOnlyFailsAndMovesAsDecoded) {
  const Bytes label63 = Cat({{63}, Text(std::string(63, 'x'))});
  const Bytes names[] = {
      {0},
      {1, 'a', 0xC0, 0x10, 0},
      {0xC0, 0x0C},
      {1, 'a', 0xC0},
      {0x40, 'a'},
      {3, 'a', '.', 'b', 0},
      {5, 'a', 'b'},
      Cat({label63, label63, label63, {62}, Text(std::string(62, 'y')), {0}}),
      Cat({label63, label63, label63, {61}, Text(std::string(61, 'y')), {0}}),
  };
  for (const Bytes& name : names) {
    const Bytes msg = Cat({Header(1, 0x8180, 0, 1), name, RecordTail(kTypeNS, 0)});
    MessageParser decoding(msg);
    MessageParser checking(msg);
    ASSERT_TRUE(decoding.ReadHeader() && checking.ReadHeader());
    auto decoded = decoding.ReadResourceHeader();
    auto checked = checking.ReadResourceHeader(MessageParser::OwnerName::kCheck);
    const std::string what = Escape(std::string(name.begin(), name.end()));
    ASSERT_EQ(checked.has_value(), decoded.has_value()) << what;
    if (!decoded) {
      EXPECT_EQ(checked.error().message(), decoded.error().message()) << what;
      continue;
    }
    EXPECT_EQ(checked->name, "") << what;
    EXPECT_EQ(checked->type, decoded->type) << what;
    EXPECT_EQ(checking.offset(), decoding.offset()) << what;
  }
}

TEST(MessageParserTest, PointerLimitIsTenPointersPerName) {
  // The owner name is a chain of pointers, each to the next, ending at a root name.
  for (int pointers : {10, 11}) {
    Bytes msg = Header(1, 0x8180, 0, 1);
    for (int i = 0; i < pointers; ++i) {
      msg.push_back(0xC0);
      msg.push_back(static_cast<uint8_t>(msg.size() + 1));
    }
    msg = Cat({msg, {0}, RecordTail(kTypeA, 0)});
    MessageParser p(msg);
    ASSERT_TRUE(p.ReadHeader());
    auto rh = p.ReadResourceHeader();
    if (pointers == 10) {
      ASSERT_TRUE(rh) << rh.error().message();
      EXPECT_EQ(rh->name, ".");
      // The name's extent ends after its first pointer, so the type is read from the
      // second pointer's bytes.
      EXPECT_EQ(rh->type, 0xC010);
    } else {
      ASSERT_FALSE(rh);
      EXPECT_EQ(rh.error().message(), "Name: too many pointers (>10)");
    }
  }
}

TEST(MessageParserTest, RecordDataFollowsTheLengthField) {
  const Bytes owner = {0xC0, 0x0C};
  const Bytes question = Cat({{1, 'a', 0}, {0, 1, 0, 1}});
  struct Case {
    std::string what;
    Bytes answers;
    uint16_t count;
    std::string want;  // the answers as Walk lists them, or the error text
  } cases[] = {
      {"address in a longer body; the next record starts after the body",
       Cat({owner,
            RecordTail(kTypeA, 6),
            {10, 0, 200, 7, 0xEE, 0xEE},
            owner,
            RecordTail(kTypeA, 4),
            {0, 0, 0, 0}}),
       2, "a. 1 10.0.200.7|a. 1 0.0.0.0"},
      // The address is the 4 bytes at the data even when the length says 2, and the next
      // record then starts 2 bytes into them.
      {"address in a shorter body", Cat({owner, RecordTail(kTypeA, 2), {255, 255, 255, 255}}), 1,
       "a. 1 255.255.255.255"},
      {"short body at the end", Cat({owner, RecordTail(kTypeA, 0), {1, 2, 3}}), 1,
       "insufficient data for base length type"},
      {"length past the end leaves the next header without data",
       Cat({owner, RecordTail(kTypeA, 9), {1, 2, 3, 4}}), 2,
       "Name: insufficient data for base length type"},
      {"skipped body up to the end", Cat({owner, RecordTail(16, 3), {'t', 'x', 't'}}), 1,
       "a. 16 skipped"},
      {"skipped body past the end", Cat({owner, RecordTail(16, 4), {'t', 'x', 't'}}), 1,
       "insufficient data for resource body length"},
      {"NS target outside the record data", Cat({owner, RecordTail(kTypeNS, 2), owner}), 1,
       "a. 2 a."},
      {"undecodable CNAME target, not nested", Cat({owner, RecordTail(kTypeCNAME, 2), {0x80, 0}}),
       1, "segment prefix is reserved"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(Walk(Cat({Header(1, 0x8180, 1, c.count), question, c.answers}))), c.want)
        << c.what;
  }

  // A body read needs the record's header first.
  const Bytes empty = Header(1, 0, 0, 0);
  MessageParser p(empty);
  ASSERT_TRUE(p.ReadHeader());
  EXPECT_EQ(p.ReadA().error().message(), "no resource header read before its data");
  EXPECT_EQ(p.SkipResource().error().message(), "no resource header read before its data");
}

TEST(MessageParserTest, SkippingQuestions) {
  struct Case {
    std::string what;
    Bytes questions;
    uint16_t count;
    std::string error;  // empty: skipped to the end of the message
  } cases[] = {
      {"two questions", Cat({{1, 'a', 0, 0, 1, 0, 1}, {0xC0, 0x0C, 0, 2, 0, 1}}), 2, ""},
      // Skipping looks neither behind pointers nor into labels.
      {"pointer to itself", {0xC0, 0x0C, 0, 1, 0, 1}, 1, ""},
      {"dot in a label", {3, 'a', '.', 'b', 0, 0, 1, 0, 1}, 1, ""},
      {"reserved length byte",
       {0x41, 'a', 0, 0, 1, 0, 1},
       1,
       "skipping Question Name: segment prefix is reserved"},
      // The pointer's missing second byte shows as missing data for the type.
      {"pointer as the last byte",
       {0xC0},
       1,
       "skipping Question Type: insufficient data for base length type"},
      {"count beyond the section",
       {0, 0, 1, 0, 1},
       2,
       "skipping Question Name: insufficient data for base length type"},
      {"class cut short",
       {0, 0, 1, 0},
       1,
       "skipping Question Class: insufficient data for base length type"},
  };
  for (const Case& c : cases) {
    Bytes msg = Cat({Header(1, 0x8180, c.count, 0), c.questions});
    MessageParser p(msg);
    ASSERT_TRUE(p.ReadHeader());
    auto s = p.SkipQuestions(c.count);
    if (c.error.empty()) {
      ASSERT_TRUE(s) << c.what << ": " << s.error().message();
      EXPECT_EQ(p.offset(), msg.size()) << c.what;
    } else {
      ASSERT_FALSE(s) << c.what;
      EXPECT_EQ(s.error().message(), c.error) << c.what;
    }
  }
}

TEST(MessageParserTest, ErrorsNestTheirCauses) {
  Bytes msg = Cat({Header(1, 0x8180, 0, 1), {0x40}});
  MessageParser p(msg);
  ASSERT_TRUE(p.ReadHeader());
  auto rh = p.ReadResourceHeader();
  ASSERT_FALSE(rh);
  ASSERT_NE(rh.error().cause(), nullptr);
  EXPECT_EQ(rh.error().cause()->message(), "segment prefix is reserved");

  auto q = BuildQuery(1, 0, "..", kTypeA, kClassINET);
  ASSERT_FALSE(q);
  ASSERT_NE(q.error().cause(), nullptr);
  EXPECT_EQ(q.error().cause()->message(), "Name: zero length segment");
}

TEST(RcodeNameTest, NamedCodesAndNumbers) {
  const std::pair<int, std::string> cases[] = {
      {1, "RCodeFormatError"},
      {2, "RCodeServerFailure"},
      {3, "RCodeNameError"},
      {4, "RCodeNotImplemented"},
      {5, "RCodeRefused"},
      {6, "6"},
      {9, "9"},
      {15, "15"},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(RcodeName(code), want);
}

// The response writer that other tests rely on must itself write what a server would.
TEST(ResponseBuilderTest, WritesCompressedAnswersToAQuery) {
  auto query = BuildQuery(0x4242, kFlagRecursionDesired, "a.example.", kTypeA, kClassINET);
  ASSERT_TRUE(query);
  auto parsed = test::ParseQuery(*query);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->id, 0x4242);
  EXPECT_EQ(parsed->name, "a.example.");
  EXPECT_EQ(parsed->qtype, kTypeA);

  Bytes reply = ResponseBuilder::ReplyTo(*query)
                    .Compress()
                    .AnswerCNAME("a.example.", "b.example.")
                    .AnswerA("b.example.", "192.0.2.1")
                    .Build();
  Bytes want = CompressedResponse();
  want[1] = 0x42;  // the query's ID
  want[0] = 0x42;
  EXPECT_EQ(reply, want);

  Bytes odd = ResponseBuilder(7)
                  .Rcode(3)
                  .SetFlag(kFlagTruncated)
                  .Question(WireName::Pointer(0x0C), kTypeA)
                  .AnswerA(WireName::LabelsThenPointer("x", 0x0C), "10.0.0.1", 0x01020304)
                  .Length(9)
                  .AnswerCount(5)
                  .Raw({0xAB})
                  .Build();
  EXPECT_EQ(odd, Cat({Header(7, 0x8383, 1, 5),
                      {0xC0, 0x0C, 0, 1, 0, 1},
                      {1, 'x', 0xC0, 0x0C},
                      {0, 1, 0, 1, 1, 2, 3, 4, 0, 9, 10, 0, 0, 1, 0xAB}}));
}

// Random damage to a good response must only ever give one of the parser's own texts.
TEST(MessageParserTest, SurvivesRandomDamage) {
  const std::set<std::string> inner = {"insufficient data for base length type",
                                       "insufficient data for calculated length type",
                                       "insufficient data for resource body length",
                                       "segment prefix is reserved",
                                       "invalid pointer",
                                       "too many pointers (>10)",
                                       "invalid dns name",
                                       "name too long"};
  const Bytes good = ResponseBuilder(1)
                         .Compress()
                         .Question("www.example.", kTypeA)
                         .AnswerCNAME("www.example.", "web.example.")
                         .AnswerNS("example.", "ns1.example.")
                         .Answer("web.example.", 16, kClassINET, 60, Cat({{5}, Text("hello")}))
                         .AnswerA("web.example.", "192.0.2.9")
                         .Build();
  ASSERT_TRUE(Walk(good));
  std::mt19937 rng(20240611);
  for (int round = 0; round < 20000; ++round) {
    Bytes msg = good;
    for (int hits = 1 + rng() % 4; hits > 0; --hits) msg[rng() % msg.size()] = rng() & 0xFF;
    msg.resize(rng() % (msg.size() + 1));
    auto r = Walk(msg);
    if (r) continue;
    const Error* e = &r.error();
    while (e->cause() != nullptr) e = e->cause();
    EXPECT_TRUE(inner.count(e->message())) << r.error().message();
  }
}

}  // namespace
}  // namespace tavik
