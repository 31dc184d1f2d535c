// Address text helpers: splitting "host:port" text and recognising IP literals. Pure text
// work; nothing here resolves a name or touches the network.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavik {

struct HostAndPort {
  std::string_view host;
  std::string_view port;
};

// Splits "host:port" by the usual rules: the port is what follows the last colon; a host
// that itself contains colons must be enclosed in square brackets, which are removed. Text
// without any colon, a bracketed host without a port and a host with unbracketed colons do
// not split; an empty port after a final colon does. The views point into `text`.
// On failure the reason reads "address <text>: <problem>", e.g. "address ::1: too many
// colons in address".
[[nodiscard]] std::expected<HostAndPort, std::string> SplitHostPort(std::string_view text);

// The one port rule of the program, for the -server flag and for the sockets alike: a
// decimal integer from 1 to 65535 as ParseInt64 reads it in base 10, so that a sign and
// leading zeros are taken ("+53" and "000053" are 53). Fails with the integer parser's error
// or with "port must be between 1 and 65535".
[[nodiscard]] Result<uint16_t> ParsePort(std::string_view text);

// Dotted-decimal IPv4: four decimal parts from 0 to 255, at most three digits each and
// none with a leading zero ("0" itself is fine).
bool IsIPv4Literal(std::string_view text);
// IPv6 text: eight groups of one to four hex digits, "::" standing for one or more zero
// groups, and optionally a dotted-decimal IPv4 address in place of the last two groups.
// A zone suffix ("%eth0") is not part of a literal.
bool IsIPv6Literal(std::string_view text);
bool IsIPLiteral(std::string_view text);

// The same literals as bytes in network order. On failure `out` is left as it was.
bool ParseIPv4(std::string_view text, uint8_t out[4]);
bool ParseIPv6(std::string_view text, uint8_t out[16]);

// "address <text>: <problem>", the wording of every address error.
std::string AddressError(std::string_view text, std::string_view problem);

}  // namespace tavik
