// Numeric UDP endpoints: parsing "host:port" text whose host is an IP literal, and printing
// endpoints the way error messages show them ("192.0.2.1:53", "[2001:db8::1]:53"). The
// splitting and the literals follow the address rules of base/netaddr.h.
//
// Host names are rejected, never looked up: the transport must not send a DNS query of its
// own to reach a DNS server.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavik::net {

struct IPEndpoint {
  bool v6 = false;
  // The address in network order: the first 4 bytes for IPv4, all 16 for IPv6.
  std::array<uint8_t, 16> addr{};
  uint16_t port = 0;
};

// "host:port" with a numeric host and a port by ParsePort's rule.
[[nodiscard]] std::expected<IPEndpoint, std::string> ParseEndpoint(std::string_view text);

// Dotted IPv4, or IPv6 in its canonical compressed form in brackets, then ":port".
std::string FormatEndpoint(const IPEndpoint& endpoint);

}  // namespace tavik::net
