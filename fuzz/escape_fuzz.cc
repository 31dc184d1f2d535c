// The escaping of text that someone else chose, over any bytes.
//
// Properties: the result is valid UTF-8 and holds no control character, no line or
// paragraph separator and no direction mark or override, only printable runes; printable
// text without a quote or backslash comes back unchanged; and the header promises no way
// back, so the escaping is shown to lose nothing by undoing it here, from the escapes the
// header lists, each used only for what it must stand for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "fuzz/fuzz_check.h"

namespace tavik::fuzz {
namespace {

struct Rune {
  char32_t value;
  size_t size;
};

// One rune of valid UTF-8 (shortest form, a scalar value), or nothing. Written from the
// definition, not from the decoder under test.
std::optional<Rune> DecodeStrict(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  const size_t size = b0 < 0x80 ? 1 : b0 >> 5 == 6 ? 2 : b0 >> 4 == 14 ? 3 : b0 >> 3 == 30 ? 4 : 0;
  if (size == 0 || s.size() < size) return std::nullopt;
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t r = b0 & kLeadBits[size];
  for (size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    r = r << 6 | (b & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kLeast[size] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return std::nullopt;
  return Rune{r, size};
}

// Runes that would steer a terminal or reorder what it shows.
bool Steers(char32_t r) {
  return r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x2028 || r == 0x2029 ||
         (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069) || r == 0x200E ||
         r == 0x200F || r == 0x061C;
}

bool NeedsNoEscape(char32_t r) { return r != '"' && r != '\\' && IsPrint(r); }

std::optional<uint32_t> Hex(std::string_view s, size_t digits) {
  if (s.size() < digits) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return v;
}

// The text back from its escaped form; each escape checked to be the one its rune takes.
std::string Unescape(std::string_view e) {
  static constexpr std::string_view kShort = "abtnvfr";  // \a is 7, on to \r at 13
  std::string out;
  while (!e.empty()) {
    if (e[0] != '\\') {
      std::optional<Rune> r = DecodeStrict(e);
      Check(r.has_value() && NeedsNoEscape(r->value),
            "only printable runes are written as they are");
      out += e.substr(0, r->size);
      e.remove_prefix(r->size);
      continue;
    }
    Check(e.size() >= 2, "no backslash ends the text");
    const char letter = e[1];
    e.remove_prefix(2);
    if (letter == '"' || letter == '\\') {
      out += letter;
    } else if (const size_t at = kShort.find(letter); at != std::string_view::npos) {
      out += static_cast<char>('\a' + at);
    } else if (letter == 'x') {
      std::optional<uint32_t> v = Hex(e, 2);
      Check(v.has_value(), "\\x has two hex digits");
      const bool control = *v < 0x20 || *v == 0x7F;
      Check(control ? (*v < '\a' || *v > '\r') : *v >= 0x80,
            "\\x stands for a control without a letter of its own, or a byte of no rune");
      out += static_cast<char>(*v);
      e.remove_prefix(2);
    } else {
      Check(letter == 'u' || letter == 'U', "only the listed escapes are used", e);
      std::optional<uint32_t> v = Hex(e, letter == 'u' ? 4 : 8);
      Check(v.has_value() && (letter == 'u' ? *v >= 0x80 : *v >= 0x10000) && !IsPrint(*v),
            "\\u and \\U stand for runes past ASCII that are not printable");
      AppendRune(out, *v);
      e.remove_prefix(letter == 'u' ? 4 : 8);
    }
  }
  return out;
}

void RunOne(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string escaped = Escape(text);
  for (std::string_view rest = escaped; !rest.empty();) {
    std::optional<Rune> r = DecodeStrict(rest);
    Check(r.has_value(), "the escaped text is valid UTF-8", escaped);
    Check(!Steers(r->value) && IsPrint(r->value), "the escaped text is printable", escaped);
    rest.remove_prefix(r->size);
  }
  bool ordinary = true;
  for (std::string_view rest = text; ordinary && !rest.empty();) {
    std::optional<Rune> r = DecodeStrict(rest);
    ordinary = r.has_value() && NeedsNoEscape(r->value);
    if (ordinary) rest.remove_prefix(r->size);
  }
  Check(!ordinary || escaped == text, "printable text without quote or backslash is unchanged");
  Check(Unescape(escaped) == text, "the escaped text tells every input apart", escaped);
  Check(Quote(text) == "\"" + escaped + "\"", "Quote is the escaped text in quotes");
}

}  // namespace
}  // namespace tavik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavik::fuzz::RunOne(data, size);
  return 0;
}
