#include "resolver/endpoint.h"

#include <cstring>

namespace tavik::net {

namespace {

std::string AddressError(std::string_view text, std::string_view problem) {
  std::string reason = "address ";
  reason += text;
  reason += ": ";
  reason += problem;
  return reason;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::expected<HostPort, std::string> SplitHostPort(std::string_view text) {
  HostPort out;
  size_t port_at;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected(AddressError(text, "missing ']' in address"));
    }
    if (close + 1 == text.size()) {
      return std::unexpected(AddressError(text, "missing port in address"));
    }
    if (text[close + 1] != ':') {
      return std::unexpected(AddressError(
          text, text[close + 1] == ']' ? "unexpected ']' in address" : "missing port in address"));
    }
    if (text.find(':', close + 2) != std::string_view::npos) {
      return std::unexpected(AddressError(text, "too many colons in address"));
    }
    out.host = text.substr(1, close - 1);
    port_at = close + 2;
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      return std::unexpected(AddressError(text, "missing port in address"));
    }
    out.host = text.substr(0, colon);
    if (out.host.find(':') != std::string_view::npos) {
      return std::unexpected(AddressError(text, "too many colons in address"));
    }
    port_at = colon + 1;
  }
  if (out.host.find('[') != std::string_view::npos) {
    return std::unexpected(AddressError(text, "unexpected '[' in address"));
  }
  if (out.host.find(']') != std::string_view::npos) {
    return std::unexpected(AddressError(text, "unexpected ']' in address"));
  }
  out.port = text.substr(port_at);
  return out;
}

bool ParseIPv4(std::string_view text, uint8_t out[4]) {
  uint8_t bytes[4];
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    const size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && pos - start < 4 && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const size_t digits = pos - start;
    // A leading zero would read as octal to some parsers; refuse it rather than guess.
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == '0')) {
      return false;
    }
    bytes[i] = static_cast<uint8_t>(value);
  }
  if (pos != text.size()) return false;
  std::memcpy(out, bytes, 4);
  return true;
}

bool ParseIPv6(std::string_view text, uint8_t out[16]) {
  uint8_t bytes[16] = {};
  int filled = 0;   // bytes written so far
  int gap_at = -1;  // byte offset of "::", if any
  size_t pos = 0;
  if (text.starts_with("::")) {
    gap_at = 0;
    pos = 2;
  }
  while (pos < text.size()) {
    if (filled == 16) return false;
    // A dotted quad may stand for the last 32 bits.
    const size_t end = text.find(':', pos);
    const std::string_view piece =
        text.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (end == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      if (filled > 12 || !ParseIPv4(piece, bytes + filled)) return false;
      filled += 4;
      pos = text.size();
      break;
    }
    if (piece.empty() || piece.size() > 4) return false;
    unsigned group = 0;
    for (char c : piece) {
      const int v = HexValue(c);
      if (v < 0) return false;
      group = group * 16 + static_cast<unsigned>(v);
    }
    bytes[filled++] = static_cast<uint8_t>(group >> 8);
    bytes[filled++] = static_cast<uint8_t>(group & 0xFF);
    pos += piece.size();
    if (pos == text.size()) break;
    ++pos;  // the colon
    if (pos < text.size() && text[pos] == ':') {
      if (gap_at >= 0) return false;
      gap_at = filled;
      ++pos;
    } else if (pos == text.size()) {
      return false;  // a single trailing colon
    }
  }
  if (gap_at >= 0) {
    if (filled == 16) return false;  // "::" must stand for at least one group
    const int tail = filled - gap_at;
    std::memmove(bytes + 16 - tail, bytes + gap_at, static_cast<size_t>(tail));
    std::memset(bytes + gap_at, 0, static_cast<size_t>(16 - tail - gap_at));
  } else if (filled != 16) {
    return false;
  }
  std::memcpy(out, bytes, 16);
  return true;
}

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
