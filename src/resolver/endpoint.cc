#include "resolver/endpoint.h"

#include "base/netaddr.h"

namespace tavik::net {

std::expected<IPEndpoint, std::string> ParseEndpoint(std::string_view text) {
  auto split = SplitHostPort(text);
  if (!split) return std::unexpected(split.error());
  IPEndpoint endpoint;
  if (ParseIPv4(split->host, endpoint.addr.data())) {
    endpoint.v6 = false;
  } else if (ParseIPv6(split->host, endpoint.addr.data())) {
    endpoint.v6 = true;
  } else {
    std::string problem = "host ";
    problem += split->host;
    problem += " is not an IP address";
    return std::unexpected(AddressError(text, problem));
  }
  std::string_view port = split->port;
  if (port.starts_with('+')) port.remove_prefix(1);
  unsigned value = 0;
  bool valid = !port.empty() && port.size() <= 5;
  for (char c : port) {
    if (c < '0' || c > '9') {
      valid = false;
      break;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (!valid || value == 0 || value > 65535) {
    std::string problem = "invalid port \"";
    problem += split->port;
    problem += "\"";
    return std::unexpected(AddressError(text, problem));
  }
  endpoint.port = static_cast<uint16_t>(value);
  return endpoint;
}

std::string FormatEndpoint(const IPEndpoint& endpoint) {
  const auto& a = endpoint.addr;
  std::string out;
  if (!endpoint.v6) {
    for (int i = 0; i < 4; ++i) {
      if (i > 0) out += '.';
      out += std::to_string(a[i]);
    }
  } else {
    uint16_t groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
    // The longest run of two or more zero groups becomes "::", the first one on a tie.
    int best_at = -1, best_len = 1;
    for (int i = 0; i < 8;) {
      int j = i;
      while (j < 8 && groups[j] == 0) ++j;
      if (j - i > best_len) {
        best_at = i;
        best_len = j - i;
      }
      i = (j == i) ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '[';
    for (int i = 0; i < 8; ++i) {
      if (i == best_at) {
        out += "::";
        i += best_len - 1;
        continue;
      }
      if (i > 0 && i != best_at + best_len) out += ':';
      bool started = false;
      for (int shift = 12; shift >= 0; shift -= 4) {
        const int nibble = groups[i] >> shift & 0xF;
        if (nibble != 0 || started || shift == 0) {
          out += kHex[nibble];
          started = true;
        }
      }
    }
    out += ']';
  }
  out += ':';
  out += std::to_string(endpoint.port);
  return out;
}

}  // namespace tavik::net
