// The readers of the three kinds of reply the resolver asks for: a recursive A answer, a
// recursive NS answer and an authoritative A answer. Each is a pure function of the reply's
// bytes and the ID of the query it answers; where the bytes came from is the caller's
// business, so tables and fuzzers drive the readers without a socket.
//
// All three walk a reply the same way: the header, the ID, the RCODE, the question section
// skipped, then the answer section record by record. Only the answer section is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavik {

// The addresses of a reply to an A query for `hostname`, in answer order, duplicates kept,
// never empty. Any A record counts, whatever its owner name; other records are skipped.
// The error texts are pinned by response_test.cc.
Result<std::vector<std::string>> ReadAResponse(std::span<const uint8_t> reply, uint16_t id,
                                               std::string_view hostname);

// What a reply to an NS query holds: the name-server names with their final "." in answer
// order, and the target of the last CNAME without its final ".".
struct NSAnswer {
  std::vector<std::string> NSRecords;
  std::string CNAMETarget;

  bool operator==(const NSAnswer&) const = default;
};

// A reply to an NS query for `level`. A name error is an empty answer, not a failure.
Result<NSAnswer> ReadNSResponse(std::span<const uint8_t> reply, uint16_t id,
                                std::string_view level);

// A usable authoritative answer: addresses in answer order (an alias beside them dropped),
// or, when there are none, the target of the last CNAME without its final ".".
struct AuthoritativeReply {
  std::vector<std::string> Addresses;
  std::string CNAMETarget;

  bool operator==(const AuthoritativeReply&) const = default;
};

// A reply from a zone's name server, or none when it is of no use for any reason: an
// unreadable header, another ID, a non-zero RCODE, a broken record anywhere in the answer
// section, or neither an address nor an alias. The caller then asks the next name server.
std::optional<AuthoritativeReply> ReadAuthoritativeResponse(std::span<const uint8_t> reply,
                                                            uint16_t id);

}  // namespace tavik
