// The DNS message codec shared by every query the resolver sends: a builder for the one
// query form we use, and a bounds-checked parser that walks a response header, question
// section and resource records one at a time. Its error texts reach users inside the
// resolver's messages, so they are worded exactly and nested as "<phrase>: <cause>", where
// the phrase names the step and the field ("unpacking header: ..."); dnswire_test.cc pins
// the texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tavik {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeNS = 2;
inline constexpr uint16_t kTypeCNAME = 5;
inline constexpr uint16_t kClassINET = 1;

// Header flag bits and the RCODE values callers branch on.
inline constexpr uint16_t kFlagResponse = 0x8000;
inline constexpr uint16_t kFlagAuthoritative = 0x0400;
inline constexpr uint16_t kFlagTruncated = 0x0200;
inline constexpr uint16_t kFlagRecursionDesired = 0x0100;
inline constexpr uint16_t kFlagRecursionAvailable = 0x0080;
inline constexpr uint8_t kRcodeSuccess = 0;
inline constexpr uint8_t kRcodeNameError = 3;

inline constexpr size_t kHeaderLength = 12;
// A query is assembled into a buffer reserved at the classic UDP message size.
inline constexpr size_t kQueryReserve = 512;

// The host name with "." appended unless it already ends in "."; "" becomes ".".
// Letters keep their case.
std::string CanonicalName(std::string_view host);

// The name without its final "." when it has one: the form in which names are shown.
inline std::string_view WithoutFinalDot(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return name;
}
// The same for a name of its own, which keeps its buffer.
inline std::string WithoutFinalDot(std::string&& name) {
  if (name.ends_with('.')) name.pop_back();
  return std::move(name);
}

// Refuses a canonical name longer than 255 bytes (callers report it as
// "invalid hostname %q: %w").
Status CheckNameLength(std::string_view canonicalName);

// A query message: the 12-byte header with `id`, `flags`, QDCOUNT 1 and all other counts
// 0, then one question. The name must be canonical.
Result<std::vector<uint8_t>> BuildQuery(uint16_t id, uint16_t flags, std::string_view canonicalName,
                                        uint16_t qtype, uint16_t qclass);

// The text of an RCODE in messages: "RCodeFormatError" and the like for the named codes,
// the number in decimal for the others.
std::string RcodeName(uint8_t rcode);

struct MessageHeader {
  uint16_t id = 0;
  uint16_t flags = 0;
  uint16_t questions = 0;
  uint16_t answers = 0;
  uint16_t authorities = 0;
  uint16_t additionals = 0;

  uint8_t rcode() const { return static_cast<uint8_t>(flags & 0x000F); }
};

struct Question {
  std::string name;  // decoded, with its final "."
  uint16_t type = 0;
  uint16_t klass = 0;
};

struct ResourceHeader {
  std::string name;  // owner name, decoded, with its final "." (empty with OwnerName::kCheck)
  uint16_t type = 0;
  uint16_t klass = 0;
  uint32_t ttl = 0;
  uint16_t length = 0;  // of the record data, as the message states it
};

// Walks one message from the front. Use it in wire order: ReadHeader, then the questions
// (SkipQuestion or ReadQuestion, QDCOUNT times), then for each record ReadResourceHeader
// followed by exactly one of ReadA, ReadName or SkipResource. The parser never reads past
// the end of the buffer, which must outlive it.
class MessageParser {
 public:
  explicit MessageParser(std::span<const uint8_t> message) : msg_(message) {}
  // The parser keeps a view of the bytes: a temporary message would vanish under it.
  explicit MessageParser(std::vector<uint8_t>&&) = delete;

  Result<MessageHeader> ReadHeader();

  // Steps over one question without decoding its name.
  Status SkipQuestion();
  // SkipQuestion `count` times, stopping at the first failure.
  Status SkipQuestions(uint16_t count);
  // Decodes one question. The resolver only ever skips them; the test servers read its
  // queries with this.
  Result<Question> ReadQuestion();

  // With kCheck the owner name is checked exactly as it would be decoded (the same errors,
  // the same next offset) but left empty, for readers that never look at it.
  enum class OwnerName { kDecode, kCheck };
  Result<ResourceHeader> ReadResourceHeader(OwnerName owner = OwnerName::kDecode);

  // The body readers below work on the record whose header was read last and move on to
  // where its length field says the next record starts.
  //
  // The 4 bytes at the start of the data as dotted decimal; the length field is not
  // compared with 4.
  Result<std::string> ReadA();
  // The domain name at the start of the data (an NS or CNAME target), with its final ".".
  // Its failure is the name decoder's text, not nested.
  Result<std::string> ReadName();
  // Fails when the data runs past the end of the message.
  Status SkipResource();

  // Where the next read starts; may lie past the end after a record whose length field
  // overstates its data.
  size_t offset() const { return offset_; }

 private:
  void endBody();

  template <typename T>
  Result<T> fail(std::string_view reason) const;
  template <typename T>
  Result<T> failNested(std::string_view phrase, std::string_view reason) const;

  std::span<const uint8_t> msg_;
  size_t offset_ = 0;
  bool haveBody_ = false;
  size_t bodyOffset_ = 0;
  uint16_t bodyLength_ = 0;
};

}  // namespace tavik
