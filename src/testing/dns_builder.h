// A writer of DNS responses for tests and scripted servers: any header fields, questions
// and records of any type, class, TTL and data, names plain or compressed, lying counts and
// length fields, raw trailing bytes. It writes what it is told, well-formed or not.
//
//   auto msg = ResponseBuilder(id).Rcode(0).Question("a.example.", kTypeA)
//                  .AnswerCNAME("a.example.", "b.example.").AnswerA("b.example.", "192.0.2.1")
//                  .Build();
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "resolver/dnswire.h"

namespace tavik::test {

// The labels of a name and its terminating zero, uncompressed: "a.b." (or "a.b") gives
// 1 'a' 1 'b' 0, and "." or "" gives a lone zero. No check of label or name length.
std::vector<uint8_t> EncodeName(std::string_view name);

// A name as one field of the message: text that the builder encodes (and compresses when
// asked to), or bytes written exactly as given.
class WireName {
 public:
  // Implicit, so that a name in a test reads as a plain literal.
  WireName(const char* text) : text_(text) {}
  WireName(std::string_view text) : text_(text) {}
  WireName(const std::string& text) : text_(text) {}

  static WireName Bytes(std::vector<uint8_t> raw);
  // A name that is only a compression pointer to `offset` (0xC00C is the first question).
  static WireName Pointer(uint16_t offset);
  // Plain labels, then a pointer to `offset` instead of the terminating zero.
  static WireName LabelsThenPointer(std::string_view labels, uint16_t offset);

  bool isText() const { return !raw_.has_value(); }
  const std::string& text() const { return text_; }
  const std::vector<uint8_t>& raw() const { return *raw_; }

 private:
  WireName() = default;
  std::string text_;
  std::optional<std::vector<uint8_t>> raw_;
};

class ResponseBuilder {
 public:
  // Flags start as a plain recursive answer: QR, RD and RA set, RCODE 0.
  explicit ResponseBuilder(uint16_t id);
  // The way a server answers `query`: its ID and its first question echoed byte for byte,
  // RD copied from it. Throws std::invalid_argument when `query` cannot be read.
  static ResponseBuilder ReplyTo(std::span<const uint8_t> query);

  ResponseBuilder& Flags(uint16_t flags);  // the whole word, RCODE included
  ResponseBuilder& SetFlag(uint16_t bit, bool on = true);
  ResponseBuilder& Rcode(uint8_t rcode);  // the low four bits
  // Compress text names written after this point against earlier ones, as servers do.
  ResponseBuilder& Compress(bool on = true);

  ResponseBuilder& Question(WireName name, uint16_t qtype, uint16_t qclass = kClassINET);

  ResponseBuilder& Answer(WireName name, uint16_t type, uint16_t klass, uint32_t ttl,
                          std::vector<uint8_t> data);
  // `ip` is dotted-quad text; anything else throws std::invalid_argument.
  ResponseBuilder& AnswerA(WireName name, std::string_view ip, uint32_t ttl = 300);
  ResponseBuilder& AnswerNS(WireName name, WireName target, uint32_t ttl = 300);
  ResponseBuilder& AnswerCNAME(WireName name, WireName target, uint32_t ttl = 300);
  ResponseBuilder& Authority(WireName name, uint16_t type, uint16_t klass, uint32_t ttl,
                             std::vector<uint8_t> data);
  ResponseBuilder& AuthorityNS(WireName name, WireName target, uint32_t ttl = 300);
  ResponseBuilder& Additional(WireName name, uint16_t type, uint16_t klass, uint32_t ttl,
                              std::vector<uint8_t> data);
  ResponseBuilder& AdditionalA(WireName name, std::string_view ip, uint32_t ttl = 300);

  // Writes `length` into the length field of the record added last instead of its true
  // data length (no effect before the first record).
  ResponseBuilder& Length(uint16_t length);
  // Header counts written instead of the numbers of entries added.
  ResponseBuilder& QuestionCount(uint16_t n);
  ResponseBuilder& AnswerCount(uint16_t n);
  ResponseBuilder& AuthorityCount(uint16_t n);
  ResponseBuilder& AdditionalCount(uint16_t n);
  // Bytes appended after the last section.
  ResponseBuilder& Raw(std::vector<uint8_t> bytes);

  std::vector<uint8_t> Build() const;

 private:
  enum Section { kQuestion, kAnswer, kAuthority, kAdditional, kSections };
  struct Entry {
    explicit Entry(WireName n) : name(std::move(n)) {}
    WireName name;
    bool compress = false;
    uint16_t type = 0;
    uint16_t klass = 0;
    uint32_t ttl = 0;
    std::vector<uint8_t> data;
    std::optional<WireName> target;  // NS or CNAME data, written as a name
    std::optional<uint16_t> length;
  };
  ResponseBuilder& add(Section section, WireName name, uint16_t type, uint16_t klass, uint32_t ttl,
                       std::vector<uint8_t> data, std::optional<WireName> target);

  uint16_t id_;
  uint16_t flags_;
  bool compress_ = false;
  std::vector<Entry> entries_[kSections];
  std::optional<uint16_t> counts_[kSections];
  int lastSection_ = -1;  // the section of the record added last, if any
  std::vector<uint8_t> raw_;
};

// What a scripted server needs to know about a query it received.
struct ParsedQuery {
  uint16_t id = 0;
  uint16_t flags = 0;
  std::string name;  // with its final "."
  uint16_t qtype = 0;
  uint16_t qclass = 0;
};
Result<ParsedQuery> ParseQuery(std::span<const uint8_t> query);

}  // namespace tavik::test
