#include "resolver/response.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "resolver/dnswire.h"

namespace tavik {
namespace {

// The pieces joined into one string allocated once at its final size.
std::string concat(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view p : pieces) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : pieces) out += p;
  return out;
}

// A failure is composed out of line, in one of the helpers below: under the sanitizers of
// the fuzz build every temporary of an error composed inline would widen the reader's stack
// frame on every call, not only on the failing ones.
template <typename T>
[[gnu::noinline]] Result<T> failWith(Error& error) {
  return std::unexpected(std::move(error));
}
template <typename T>
[[gnu::noinline]] Result<T> failWrapped(std::string_view phrase, Error& cause) {
  return FailWrap(phrase, std::move(cause));
}
// "<before><name>" with the name escaped.
template <typename T>
[[gnu::noinline]] Result<T> failNaming(std::string_view before, std::string_view name) {
  return Fail(concat({before, Escape(name)}));
}

// The words of one kind of query in the messages, spelt out whole so that a failure
// composes no more than its own text.
struct Words {
  std::string_view type;  // "A" or "NS"
  std::string_view parsingResponse;
  std::string_view skippingQuestions;
  std::string_view parsingAnswerHeader;
  std::string_view skippingAnswer;
};
constexpr Words kWordsA = {"A", "parsing A response", "skipping questions in A response",
                           "parsing A answer header", "skipping A answer"};
constexpr Words kWordsNS = {"NS", "parsing NS response", "skipping questions in NS response",
                            "parsing NS answer header", "skipping NS answer"};

// One reply walked in the order every reader checks it. `name` (what the query asked for)
// appears in the messages.
class ReplyWalk {
 public:
  ReplyWalk(std::span<const uint8_t> reply, const Words& words, std::string_view name)
      : parser_(reply), words_(words), name_(name) {}

  // The header, the ID, the RCODE and the questions. True when the reply is a name error,
  // which each reader treats in its own way; the answer section is then left unread.
  Result<bool> Start(uint16_t id) {
    auto header = parser_.ReadHeader();
    if (!header) return failWrapped<bool>(words_.parsingResponse, header.error());
    if (header->id != id) return failIdMismatch(id, header->id);
    const uint8_t rcode = header->rcode();
    if (rcode == kRcodeNameError) return true;
    if (rcode != kRcodeSuccess) return failRcode(rcode);
    if (Status skipped = parser_.SkipQuestions(header->questions); !skipped) {
      return failWrapped<bool>(words_.skippingQuestions, skipped.error());
    }
    answers_ = header->answers;
    return false;
  }

  // Hands each answer record's header to `read`, which reads the record's body with the
  // parser or returns false to have it skipped. No reader looks at the owner names.
  template <typename Read>
  Status Answers(Read read) {
    for (uint16_t i = 0; i < answers_; ++i) {
      auto record = parser_.ReadResourceHeader(MessageParser::OwnerName::kCheck);
      if (!record) return failWrapped<void>(words_.parsingAnswerHeader, record.error());
      auto handled = read(*record, parser_);
      if (!handled) return failWith<void>(handled.error());
      if (*handled) continue;
      if (Status skipped = parser_.SkipResource(); !skipped) {
        return failWrapped<void>(words_.skippingAnswer, skipped.error());
      }
    }
    return {};
  }

 private:
  [[gnu::noinline]] Result<bool> failIdMismatch(uint16_t expected, uint16_t got) const {
    return Fail(concat({words_.type, " response ID mismatch (expected ", std::to_string(expected),
                        ", got ", std::to_string(got), ")"}));
  }
  [[gnu::noinline]] Result<bool> failRcode(uint8_t rcode) const {
    return Fail(
        concat({words_.type, " query for ", Escape(name_), " returned ", RcodeName(rcode)}));
  }

  MessageParser parser_;
  const Words& words_;
  std::string_view name_;
  uint16_t answers_ = 0;
};

}  // namespace

Result<std::vector<std::string>> ReadAResponse(std::span<const uint8_t> reply, uint16_t id,
                                               std::string_view hostname) {
  ReplyWalk walk(reply, kWordsA, hostname);
  auto nameError = walk.Start(id);
  if (!nameError) return failWith<std::vector<std::string>>(nameError.error());
  if (*nameError) return failNaming<std::vector<std::string>>("NXDOMAIN for ", hostname);

  std::vector<std::string> ips;
  Status read =
      walk.Answers([&ips](const ResourceHeader& record, MessageParser& parser) -> Result<bool> {
        // After a CNAME come its target's addresses, so the owner name plays no part.
        if (record.type != kTypeA) return false;
        auto ip = parser.ReadA();
        if (!ip) return failWrapped<bool>("parsing A record", ip.error());
        ips.push_back(std::move(*ip));
        return true;
      });
  if (!read) return failWith<std::vector<std::string>>(read.error());
  if (ips.empty()) {
    return failNaming<std::vector<std::string>>("no A records returned for ", hostname);
  }
  return ips;
}

Result<NSAnswer> ReadNSResponse(std::span<const uint8_t> reply, uint16_t id,
                                std::string_view level) {
  ReplyWalk walk(reply, kWordsNS, level);
  auto nameError = walk.Start(id);
  if (!nameError) return failWith<NSAnswer>(nameError.error());
  NSAnswer answer;
  if (*nameError) return answer;

  Status read =
      walk.Answers([&answer](const ResourceHeader& record, MessageParser& parser) -> Result<bool> {
        if (record.type == kTypeNS) {
          auto target = parser.ReadName();
          if (!target) return failWrapped<bool>("parsing NS record", target.error());
          answer.NSRecords.push_back(std::move(*target));
          return true;
        }
        if (record.type == kTypeCNAME) {
          auto target = parser.ReadName();
          if (!target) return failWrapped<bool>("parsing CNAME in NS response", target.error());
          answer.CNAMETarget = WithoutFinalDot(std::move(*target));
          return true;
        }
        return false;
      });
  if (!read) return failWith<NSAnswer>(read.error());
  return answer;
}

std::optional<AuthoritativeReply> ReadAuthoritativeResponse(std::span<const uint8_t> reply,
                                                            uint16_t id) {
  // Any failure only means "ask the next one": its text is dropped.
  ReplyWalk walk(reply, kWordsA, "");
  auto nameError = walk.Start(id);
  if (!nameError || *nameError) return std::nullopt;

  AuthoritativeReply answer;
  Status read =
      walk.Answers([&answer](const ResourceHeader& record, MessageParser& parser) -> Result<bool> {
        if (record.type == kTypeA) {
          auto ip = parser.ReadA();
          if (!ip) return failWith<bool>(ip.error());
          answer.Addresses.push_back(std::move(*ip));
          return true;
        }
        if (record.type == kTypeCNAME) {
          auto target = parser.ReadName();
          if (!target) return failWith<bool>(target.error());
          answer.CNAMETarget = WithoutFinalDot(std::move(*target));
          return true;
        }
        return false;
      });
  if (!read) return std::nullopt;
  if (!answer.Addresses.empty()) {
    answer.CNAMETarget.clear();  // addresses win over an alias beside them
  } else if (answer.CNAMETarget.empty()) {
    return std::nullopt;
  }
  return answer;
}

}  // namespace tavik
