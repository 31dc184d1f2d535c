/*
 * Splits address text and turns it into numbers or bytes. SplitHostPort cuts a string around its
 * last colon into two views, ParsePort reads a port as an integer, and the two IP parsers turn
 * literals into network-order bytes. ParseIPv6 hands a trailing dotted quad to ParseIPv4, and the
 * literal predicates run the same parsers and drop the bytes, so recognising and parsing cannot
 * disagree. Both IP parsers fill a local buffer and copy it to the caller's only once the whole
 * text has been accepted.
 */
#include "base/netaddr.h"

#include <cstring>

#include "base/numbers.h"

namespace tavik {
namespace {

std::unexpected<std::string> addressError(std::string_view text, std::string_view problem) {
  return std::unexpected(AddressError(text, problem));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::expected<HostAndPort, std::string> SplitHostPort(std::string_view text) {
  // Finding a colon also proves that the text is not empty, which the call to front() below relies
  // on.
  const size_t lastColon = text.rfind(':');
  if (lastColon == std::string_view::npos) return addressError(text, "missing port in address");

  HostAndPort out;
  // Positions before which a '[' or a ']' may legitimately stand.
  size_t openFrom = 0;
  size_t closeFrom = 0;
  if (text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return addressError(text, "missing ']' in address");
    if (close + 1 == text.size()) return addressError(text, "missing port in address");
    // A ']' at the very end has been refused above, so text[close + 1] is in range here. In
    // "[::1]:53:54" it is a colon but not the last one; in "[::1]x:53" it is the 'x'.
    if (close + 1 != lastColon) {
      // Either no colon follows the ']', or one does but it is not the last.
      if (text[close + 1] == ':') return addressError(text, "too many colons in address");
      return addressError(text, "missing port in address");
    }
    out.host = text.substr(1, close - 1);
    openFrom = 1;
    // The search for a stray ']' starts after the one that closed the host, so the second one in
    // "[a]:5]3" is still found.
    closeFrom = close + 1;
  } else {
    out.host = text.substr(0, lastColon);
    if (out.host.find(':') != std::string_view::npos) {
      return addressError(text, "too many colons in address");
    }
  }
  if (text.find('[', openFrom) != std::string_view::npos) {
    return addressError(text, "unexpected '[' in address");
  }
  if (text.find(']', closeFrom) != std::string_view::npos) {
    return addressError(text, "unexpected ']' in address");
  }
  out.port = text.substr(lastColon + 1);
  return out;
}

Result<uint16_t> ParsePort(std::string_view text) {
  auto number = ParseInt64(text, 10);
  if (!number) return Fail(number.error().ToError());
  // The range is checked on the 64-bit value before narrowing: cast first, 65537 would wrap to 1
  // and pass.
  if (*number < 1 || *number > 65535) return Fail("port must be between 1 and 65535");
  return static_cast<uint16_t>(*number);
}

std::string AddressError(std::string_view text, std::string_view problem) {
  std::string reason = "address ";
  reason += text;
  reason += ": ";
  reason += problem;
  return reason;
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
    // Stopping after a fourth digit is enough for the length check below to refuse the part, and
    // it keeps value at 9999 or less, so the sum cannot overflow.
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
  // Four good parts must use up the text: "1.2.3.4.5" gets this far with ".5" left over.
  if (pos != text.size()) return false;
  std::memcpy(out, bytes, 4);
  return true;
}

bool ParseIPv6(std::string_view text, uint8_t out[16]) {
  uint8_t bytes[16] = {};
  int filled = 0;  // bytes written so far
  int gapAt = -1;  // byte offset of "::", if any
  size_t pos = 0;
  if (text.starts_with("::")) {
    gapAt = 0;
    pos = 2;
  }
  while (pos < text.size()) {
    if (filled == 16) return false;
    // A dotted quad may stand for the last 32 bits.
    const size_t end = text.find(':', pos);
    const std::string_view piece =
        text.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (end == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      // The quad fills four bytes, so at most six groups (12 bytes) may stand before it; the limit
      // also keeps ParseIPv4 from writing past the buffer.
      if (filled > 12 || !ParseIPv4(piece, bytes + filled)) return false;
      filled += 4;
      pos = text.size();
      break;
    }
    // An empty piece is a colon where a group should begin, as at the start of ":1::" or the third
    // colon of ":::".
    if (piece.empty() || piece.size() > 4) return false;
    unsigned group = 0;
    for (char c : piece) {
      const int v = hexValue(c);
      if (v < 0) return false;
      group = group * 16 + static_cast<unsigned>(v);
    }
    bytes[filled++] = static_cast<uint8_t>(group >> 8);
    bytes[filled++] = static_cast<uint8_t>(group & 0xFF);
    pos += piece.size();
    if (pos == text.size()) break;
    ++pos;  // the colon
    if (pos < text.size() && text[pos] == ':') {
      if (gapAt >= 0) return false;
      gapAt = filled;
      ++pos;
    } else if (pos == text.size()) {
      return false;  // a single trailing colon
    }
  }
  if (gapAt >= 0) {
    if (filled == 16) return false;  // "::" must stand for at least one group
    // The groups after the gap move to the end and the hole is zeroed. For "2001:db8::1", gapAt is
    // 4 and filled is 6, so the 2 tail bytes go to offset 14 and 10 bytes from offset 4 become
    // zero. The ranges can overlap, as with "::2:3:4:5:6:7:8", where 14 bytes shift by 2; hence
    // memmove.
    const int tail = filled - gapAt;
    std::memmove(bytes + 16 - tail, bytes + gapAt, static_cast<size_t>(tail));
    std::memset(bytes + gapAt, 0, static_cast<size_t>(16 - tail - gapAt));
  } else if (filled != 16) {
    return false;
  }
  std::memcpy(out, bytes, 16);
  return true;
}

bool IsIPv4Literal(std::string_view text) {
  uint8_t bytes[4];
  return ParseIPv4(text, bytes);
}

bool IsIPv6Literal(std::string_view text) {
  uint8_t bytes[16];
  return ParseIPv6(text, bytes);
}

bool IsIPLiteral(std::string_view text) { return IsIPv4Literal(text) || IsIPv6Literal(text); }

}  // namespace tavik
