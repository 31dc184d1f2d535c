#include "base/numbers.h"

#include "base/text.h"

namespace tavik {
namespace {

// The value of a digit in any base up to 36, or 36 for a byte that is no digit at all.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 36;
}

std::unexpected<NumberError> Fault(NumberFault fault, std::string_view text,
                                   std::string_view reason) {
  std::string message = "parsing " + Quote(text) + ": ";
  message += reason;
  return std::unexpected(NumberError{fault, std::move(message)});
}

}  // namespace

std::expected<int64_t, NumberError> ParseInt64(std::string_view text, int base) {
  auto syntax = [&] { return Fault(NumberFault::kSyntax, text, "invalid syntax"); };
  if (base != 0 && (base < 2 || base > 36)) {
    return Fault(NumberFault::kSyntax, text, "invalid base " + std::to_string(base));
  }

  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax();

  // With base 0 a prefix, or the bare leading zero of octal, counts as a digit before
  // which no underscore may stand but after which one may.
  bool underscores = false;
  bool afterDigit = false;
  if (base == 0) {
    underscores = true;
    base = 10;
    if (s[0] == '0') {
      const char letter = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
      if (letter == 'x' || letter == 'b' || letter == 'o') {
        base = letter == 'x' ? 16 : letter == 'b' ? 2 : 8;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
      afterDigit = true;
    }
  }

  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  const auto ubase = static_cast<uint64_t>(base);
  uint64_t n = 0;
  bool underscorePending = false;
  for (char c : s) {
    if (c == '_') {
      if (!underscores || !afterDigit) return syntax();
      afterDigit = false;
      underscorePending = true;
      continue;
    }
    const int d = DigitValue(c);
    if (d >= base) return syntax();
    const auto ud = static_cast<uint64_t>(d);
    if (n > limit / ubase || n * ubase > limit - ud) {
      return Fault(NumberFault::kRange, text, "value out of range");
    }
    n = n * ubase + ud;
    afterDigit = true;
    underscorePending = false;
  }
  if (underscorePending) return syntax();

  if (negative) return n == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

}  // namespace tavik
