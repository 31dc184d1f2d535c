/*
 * Turns "host:port" text into a binary address and back. ParseEndpoint works in the order split,
 * host, port, so a text with several faults is reported by the first step that fails. Both
 * functions meet in IPEndpoint, where v6 decides whether 4 or 16 bytes of addr count.
 */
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
  auto port = ParsePort(split->port);
  if (!port) {
    std::string problem = "invalid port \"";
    problem += split->port;
    problem += "\"";
    return std::unexpected(AddressError(text, problem));
  }
  endpoint.port = *port;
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
    int bestAt = -1, bestLen = 1;
    for (int i = 0; i < 8;) {
      int j = i;
      while (j < 8 && groups[j] == 0) ++j;
      if (j - i > bestLen) {
        bestAt = i;
        bestLen = j - i;
      }
      i = (j == i) ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '[';
    for (int i = 0; i < 8; ++i) {
      if (i == bestAt) {
        out += "::";
        // Stops on the run's last group, since the loop's own ++i then steps past it.
        i += bestLen - 1;
        continue;
      }
      // After a run, "::" already separates. Without one, bestAt + bestLen is -1 + 1 = 0, which i
      // > 0 rules out, so no colon is lost.
      if (i > 0 && i != bestAt + bestLen) out += ':';
      bool started = false;
      for (int shift = 12; shift >= 0; shift -= 4) {
        const int nibble = groups[i] >> shift & 0xF;
        // Leading zeros are dropped but the last digit stays: 0x0db8 gives "db8", 0 gives "0".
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
