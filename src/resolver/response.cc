#include "resolver/response.h"

#include <string>
#include <utility>

#include "base/text.h"
#include "resolver/dnswire.h"

namespace tavik {
namespace {

std::string withoutFinalDot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// One reply walked in the order every reader checks it. `type` ("A" or "NS") and `name` (what
// the query asked for) are the words of the messages.
class ReplyWalk {
 public:
  ReplyWalk(std::span<const uint8_t> reply, std::string_view type, std::string_view name)
      : parser_(reply), type_(type), name_(name) {}

  // The header, the ID, the RCODE and the questions. True when the reply is a name error,
  // which each reader treats in its own way; the answer section is then left unread.
  Result<bool> Start(uint16_t id) {
    auto header = parser_.ReadHeader();
    if (!header) return FailWrap(phrase("parsing ", " response"), std::move(header.error()));
    if (header->id != id) {
      return Fail(std::string(type_) + " response ID mismatch (expected " + std::to_string(id) +
                  ", got " + std::to_string(header->id) + ")");
    }
    const uint8_t rcode = header->rcode();
    if (rcode == kRcodeNameError) return true;
    if (rcode != kRcodeSuccess) {
      return Fail(std::string(type_) + " query for " + Escape(name_) + " returned " +
                  RcodeName(rcode));
    }
    if (Status skipped = parser_.SkipQuestions(header->questions); !skipped) {
      return FailWrap(phrase("skipping questions in ", " response"), std::move(skipped.error()));
    }
    answers_ = header->answers;
    return false;
  }

  // Hands each answer record's header to `read`, which reads the record's body with the
  // parser or returns false to have it skipped.
  template <typename Read>
  Status Answers(Read read) {
    for (uint16_t i = 0; i < answers_; ++i) {
      auto record = parser_.ReadResourceHeader();
      if (!record) return FailWrap(phrase("parsing ", " answer header"), std::move(record.error()));
      auto handled = read(*record, parser_);
      if (!handled) return std::unexpected(std::move(handled.error()));
      if (*handled) continue;
      if (Status skipped = parser_.SkipResource(); !skipped) {
        return FailWrap(phrase("skipping ", " answer"), std::move(skipped.error()));
      }
    }
    return {};
  }

 private:
  std::string phrase(std::string_view before, std::string_view after) const {
    return std::string(before) + std::string(type_) + std::string(after);
  }

  MessageParser parser_;
  std::string_view type_;
  std::string_view name_;
  uint16_t answers_ = 0;
};

}  // namespace

Result<std::vector<std::string>> ReadAResponse(std::span<const uint8_t> reply, uint16_t id,
                                               std::string_view hostname) {
  ReplyWalk walk(reply, "A", hostname);
  auto nameError = walk.Start(id);
  if (!nameError) return std::unexpected(std::move(nameError.error()));
  if (*nameError) return Fail("NXDOMAIN for " + Escape(hostname));

  std::vector<std::string> ips;
  Status read =
      walk.Answers([&ips](const ResourceHeader& record, MessageParser& parser) -> Result<bool> {
        // After a CNAME come its target's addresses, so the owner name plays no part.
        if (record.type != kTypeA) return false;
        auto ip = parser.ReadA();
        if (!ip) return FailWrap("parsing A record", std::move(ip.error()));
        ips.push_back(std::move(*ip));
        return true;
      });
  if (!read) return std::unexpected(std::move(read.error()));
  if (ips.empty()) return Fail("no A records returned for " + Escape(hostname));
  return ips;
}

Result<NSAnswer> ReadNSResponse(std::span<const uint8_t> reply, uint16_t id,
                                std::string_view level) {
  ReplyWalk walk(reply, "NS", level);
  auto nameError = walk.Start(id);
  if (!nameError) return std::unexpected(std::move(nameError.error()));
  NSAnswer answer;
  if (*nameError) return answer;

  Status read =
      walk.Answers([&answer](const ResourceHeader& record, MessageParser& parser) -> Result<bool> {
        if (record.type == kTypeNS) {
          auto target = parser.ReadName();
          if (!target) return FailWrap("parsing NS record", std::move(target.error()));
          answer.NSRecords.push_back(std::move(*target));
          return true;
        }
        if (record.type == kTypeCNAME) {
          auto target = parser.ReadName();
          if (!target) return FailWrap("parsing CNAME in NS response", std::move(target.error()));
          answer.CNAMETarget = withoutFinalDot(std::move(*target));
          return true;
        }
        return false;
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return answer;
}

std::optional<AuthoritativeReply> ReadAuthoritativeResponse(std::span<const uint8_t> reply,
                                                            uint16_t id) {
  // The texts of this walk are never shown: any failure only means "ask the next one".
  ReplyWalk walk(reply, "A", "");
  auto nameError = walk.Start(id);
  if (!nameError || *nameError) return std::nullopt;

  AuthoritativeReply answer;
  Status read =
      walk.Answers([&answer](const ResourceHeader& record, MessageParser& parser) -> Result<bool> {
        if (record.type == kTypeA) {
          auto ip = parser.ReadA();
          if (!ip) return std::unexpected(std::move(ip.error()));
          answer.Addresses.push_back(std::move(*ip));
          return true;
        }
        if (record.type == kTypeCNAME) {
          auto target = parser.ReadName();
          if (!target) return std::unexpected(std::move(target.error()));
          answer.CNAMETarget = withoutFinalDot(std::move(*target));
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
