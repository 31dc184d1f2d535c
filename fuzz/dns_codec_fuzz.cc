// The DNS message codec. Any bytes are walked as a response the way the resolver's readers
// walk one (header, questions, then every record of the three sections), and the first
// bytes also make a host name that is built into a query and parsed back.
//
// Properties: the parser never reads outside the message (the sanitizers watch); a decoded
// name ends in ".", stays under 255 bytes and is made of labels of 1 to 63 bytes without a
// "." (or is the root "."); a question that can be read can be skipped, and both end at the
// same offset; an owner name only checked fails or reads on as one decoded; a record's body
// readers move to where its length field says; every error text is one of the codec's own;
// a query that builds parses back to the same header and question, and a refused one is
// refused with one of the three wire-limit reasons.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "resolver/dnswire.h"

namespace tavik::fuzz {
namespace {

void CheckName(const std::string& name) {
  Check(!name.empty() && name.back() == '.', "a decoded name ends in a dot", name);
  Check(name.size() < 255, "a decoded name stays under 255 bytes", name);
  if (name == ".") return;
  size_t begin = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '.') continue;
    const size_t label = i - begin;
    Check(label >= 1 && label <= 63, "every label of a decoded name has 1 to 63 bytes", name);
    begin = i + 1;
  }
}

// The innermost cause of a decoder failure: the text after the last ": ".
std::string_view Reason(const std::string& message) {
  const size_t colon = message.rfind(": ");
  return colon == std::string::npos ? std::string_view(message)
                                    : std::string_view(message).substr(colon + 2);
}

void CheckReason(const Error& error) {
  static const std::string_view kReasons[] = {
      "insufficient data for base length type",
      "insufficient data for calculated length type",
      "insufficient data for resource body length",
      "segment prefix is reserved",
      "invalid pointer",
      "too many pointers (>10)",
      "invalid dns name",
      "name too long",
  };
  const std::string_view reason = Reason(error.message());
  for (std::string_view known : kReasons) {
    if (reason == known) return;
  }
  PropertyFailed("decoder errors end in one of the codec's reasons", error.message());
}

void WalkResponse(std::span<const uint8_t> message) {
  MessageParser parser(message);
  auto header = parser.ReadHeader();
  if (!header) {
    Check(message.size() < kHeaderLength, "only a short message has no header");
    CheckReason(header.error());
    return;
  }
  Check(message.size() >= kHeaderLength && parser.offset() == kHeaderLength,
        "the header is the first 12 bytes");

  // Every question once read and once skipped, from the same place.
  for (uint16_t i = 0; i < header->questions; ++i) {
    MessageParser skipper = parser;
    const Status skipped = skipper.SkipQuestion();
    auto question = parser.ReadQuestion();
    if (!question) {
      CheckReason(question.error());
      if (!skipped) CheckReason(skipped.error());
      return;
    }
    CheckName(question->name);
    Check(skipped.has_value() && skipper.offset() == parser.offset(),
          "a question that can be read can be skipped to the same offset");
  }

  const uint32_t records = uint32_t{header->answers} + header->authorities + header->additionals;
  for (uint32_t i = 0; i < records; ++i) {
    MessageParser checker = parser;
    auto checked = checker.ReadResourceHeader(MessageParser::OwnerName::kCheck);
    auto record = parser.ReadResourceHeader();
    Check(checked.has_value() == record.has_value() &&
              (record ? checked->name.empty() && checked->type == record->type &&
                            checker.offset() == parser.offset()
                      : checked.error().message() == record.error().message()),
          "an owner name only checked fails alike, or reads on from the same place");
    if (!record) {
      CheckReason(record.error());
      return;
    }
    CheckName(record->name);
    const size_t body = parser.offset();
    Check(body <= message.size(), "a record header ends inside the message");
    // The reader the resolver uses for this type; names also for the odd types, to reach
    // the decoder through the data of any record.
    if (record->type == kTypeA) {
      auto ip = parser.ReadA();
      if (!ip) {
        Check(ip.error().message() == "insufficient data for base length type",
              "an A record fails only for missing data", ip.error().message());
        return;
      }
      Check(IsDottedQuad(*ip), "an A record reads as a dotted quad", *ip);
    } else if (record->type == kTypeNS || record->type == kTypeCNAME || (record->type & 1)) {
      auto name = parser.ReadName();
      if (!name) {
        CheckReason(name.error());
        return;
      }
      CheckName(*name);
    } else if (Status skipped = parser.SkipResource(); !skipped) {
      Check(skipped.error().message() == "insufficient data for resource body length",
            "a record fails to skip only when its data runs past the end");
      return;
    }
    Check(parser.offset() == body + record->length,
          "the next record starts where the length field says");
  }
}

void RoundTrip(FuzzedDataProvider& in) {
  const uint16_t id = in.ConsumeIntegral<uint16_t>();
  const uint16_t flags = in.ConsumeIntegral<uint16_t>();
  const uint16_t qtype = in.ConsumeIntegral<uint16_t>();
  const std::string host = in.ConsumeRandomLengthString(300);
  const std::string canonical = CanonicalName(host);
  Check(canonical.back() == '.' && canonical.size() <= host.size() + 1,
        "a canonical name ends in one added dot at most");

  auto query = BuildQuery(id, flags, canonical, qtype, kClassINET);
  if (!query) {
    const std::string& m = query.error().message();
    Check(m == "packing Question: Name: name too long" ||
              m == "packing Question: Name: segment length too long" ||
              m == "packing Question: Name: zero length segment",
          "a refused query names a wire limit", m);
    Check(CheckNameLength(canonical).has_value() || m == "packing Question: Name: name too long",
          "names over 255 bytes are refused as too long");
    return;
  }
  Check(canonical.size() < 255 && query->size() <= kQueryReserve,
        "a built query holds a name under 255 bytes and fits the reserved buffer");
  MessageParser parser(*query);
  auto header = parser.ReadHeader();
  Check(header && header->id == id && header->flags == flags && header->questions == 1 &&
            header->answers == 0 && header->authorities == 0 && header->additionals == 0,
        "a built query has the header it was given");
  auto question = parser.ReadQuestion();
  Check(question && question->name == canonical && question->type == qtype &&
            question->klass == kClassINET && parser.offset() == query->size(),
        "a built query parses back to its question", question ? question->name : "");
}

}  // namespace
}  // namespace tavik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavik::fuzz::WalkResponse(std::span<const uint8_t>(data, size));
  FuzzedDataProvider in(data, size);
  tavik::fuzz::RoundTrip(in);
  return 0;
}
