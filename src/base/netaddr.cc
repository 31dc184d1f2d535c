#include "base/netaddr.h"

namespace tavik {
namespace {

std::unexpected<std::string> addressError(std::string_view text, std::string_view problem) {
  std::string reason = "address ";
  reason += text;
  reason += ": ";
  reason += problem;
  return std::unexpected(std::move(reason));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::expected<HostAndPort, std::string> SplitHostPort(std::string_view text) {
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
    if (close + 1 != lastColon) {
      // Either no colon follows the ']', or one does but it is not the last.
      if (text[close + 1] == ':') return addressError(text, "too many colons in address");
      return addressError(text, "missing port in address");
    }
    out.host = text.substr(1, close - 1);
    openFrom = 1;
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

bool IsIPv4Literal(std::string_view text) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    const size_t start = i;
    int value = 0;
    while (i < text.size() && isDigit(text[i]) && i - start < 3) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    const size_t digits = i - start;
    if (digits == 0 || value > 255) return false;
    if (digits > 1 && text[start] == '0') return false;
  }
  return i == text.size();
}

bool IsIPv6Literal(std::string_view text) {
  int groups = 0;  // 16-bit groups written out, an embedded IPv4 address counting as two
  bool ellipsis = false;
  size_t i = 0;
  if (text.starts_with("::")) {
    ellipsis = true;
    i = 2;
    if (i == text.size()) return true;
  }
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && isHexDigit(text[j]) && j - i < 4) ++j;
    if (j == i) return false;
    if (j < text.size() && text[j] == '.') {
      // Only the last 32 bits may be written as an IPv4 address.
      if (!IsIPv4Literal(text.substr(i))) return false;
      groups += 2;
      i = text.size();
      break;
    }
    ++groups;
    i = j;
    if (i == text.size()) break;
    if (text[i] != ':') return false;
    ++i;
    if (i < text.size() && text[i] == ':') {
      if (ellipsis) return false;  // "::" may appear only once
      ellipsis = true;
      ++i;
      if (i == text.size()) break;
    } else if (i == text.size()) {
      return false;  // a single trailing colon
    }
    if (groups > 8) return false;
  }
  // "::" stands for at least one zero group.
  return ellipsis ? groups < 8 : groups == 8;
}

bool IsIPLiteral(std::string_view text) { return IsIPv4Literal(text) || IsIPv6Literal(text); }

}  // namespace tavik
