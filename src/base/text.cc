/*
 * Decodes UTF-8 one rune at a time and builds case conversion, trimming, splitting and escaping on
 * that single decoder. The loops share one pattern: decode at the current position, act on the
 * rune, then advance by its size, which is at least 1 even for an invalid byte, so they end on any
 * input. Case and class lookups take a short path for most ASCII and otherwise search the sorted
 * Unicode tables. Invalid bytes are carried through as raw bytes, since their decoded rune is
 * merely U+FFFD and no longer tells them apart.
 */
#include "base/text.h"

#include <algorithm>
#include <span>

#include "base/unicode_tables.h"

namespace tavik {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char kHexDigits[] = "0123456789abcdef";

// Finds the first range that starts beyond r; only the range just before it can contain r. This
// relies on the table being sorted and its ranges not overlapping.
bool InRanges(std::span<const unicode::RuneRange> table, char32_t r) {
  auto it = std::upper_bound(table.begin(), table.end(), r,
                             [](char32_t v, const unicode::RuneRange& e) { return v < e.first; });
  return it != table.begin() && r <= std::prev(it)->last;
}

// Picks the run the same way as InRanges, then checks the stride. In a run from 0x100 with stride
// 2 and delta 1, 0x102 maps to 0x103, while 0x103 is off the stride and stays as it is.
char32_t MapCase(std::span<const unicode::CaseRun> table, char32_t r) {
  auto it = std::upper_bound(table.begin(), table.end(), r,
                             [](char32_t v, const unicode::CaseRun& e) { return v < e.first; });
  if (it == table.begin()) return r;
  const unicode::CaseRun& run = *std::prev(it);
  if (r > run.last || (r - run.first) % static_cast<char32_t>(run.stride) != 0) return r;
  // The sum is signed because delta can be negative.
  return static_cast<char32_t>(static_cast<int32_t>(r) + run.delta);
}

const char* SpecialLowerOf(char32_t r) {
  for (const unicode::SpecialLower& s : unicode::kSpecialLower) {
    if (s.rune == r) return s.utf8;
  }
  return nullptr;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Simple case folding of one valid rune.
char32_t FoldRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  return MapCase(unicode::kFold, r);
}

// A capital sigma becomes final when a cased rune precedes it (case-ignorable runes in
// between are skipped) and no cased rune follows it in the same way.
bool CasedRuneFollows(std::string_view rest) {
  while (!rest.empty()) {
    DecodedRune d = DecodeRune(rest);
    // An invalid byte ends the word, just as it resets afterCased in ToLower.
    if (!d.valid) return false;
    // Cased is tested before case-ignorable because a rune can have both properties, and then it
    // counts as cased.
    if (InRanges(unicode::kCased, d.rune)) return true;
    if (!InRanges(unicode::kCaseIgnorable, d.rune)) return false;
    rest.remove_prefix(d.size);
  }
  return false;
}

// The one-letter escapes of the control characters that have one.
const char* ShortEscape(char32_t r) {
  // The codes 7 to 13 are contiguous, so the offset from '\a' is the index; the order of the
  // entries must not change.
  static constexpr const char* kEscapes[] = {"\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
  return r >= '\a' && r <= '\r' ? kEscapes[r - '\a'] : nullptr;
}

void AppendEscaped(std::string& out, char32_t r, int digits, char letter) {
  out += '\\';
  out += letter;
  // Writes the highest hex digit first: with 4 digits the shift runs 12, 8, 4, 0, so 0xA0 gives
  // 00a0.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHexDigits[(r >> shift) & 0xF];
}

}  // namespace

DecodedRune DecodeRune(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  const DecodedRune invalid{kReplacement, 1, false};
  if (b0 < 0x80) return {b0, 1, true};
  size_t size;
  char32_t rune;
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    rune = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return invalid;
  }
  // Must come before the reads of text[1] and beyond, which a truncated sequence would not have.
  if (text.size() < size) return invalid;
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b1 < lo || b1 > hi) return invalid;
  // Each continuation byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82, then 0x20AC.
  rune = (rune << 6) | (b1 & 0x3F);
  for (size_t i = 2; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!IsContinuation(b)) return invalid;
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, size, true};
}

void AppendRune(std::string& out, char32_t r) {
  // Replacing bad values first keeps the output valid UTF-8 and lets the last branch assume at
  // most 21 bits.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacement;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool IsSpace(char32_t r) {
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  return InRanges(unicode::kWhiteSpace, r);
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return InRanges(unicode::kPrintable, r);
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Whether the last rune that is not case-ignorable was cased: the left half of the
  // final-sigma condition, kept while scanning forward so nothing is decoded backwards.
  bool afterCased = false;
  for (size_t i = 0; i < text.size();) {
    DecodedRune d = DecodeRune(text.substr(i));
    std::string_view bytes = text.substr(i, d.size);
    i += d.size;
    if (!d.valid) {
      out += bytes;
      afterCased = false;
      continue;
    }
    const char32_t r = d.rune;
    if (r < 0x80) {
      out += (r >= 'A' && r <= 'Z') ? static_cast<char>(r + ('a' - 'A')) : static_cast<char>(r);
    } else if (r == kCapitalSigma && afterCased && !CasedRuneFollows(text.substr(i))) {
      AppendRune(out, kFinalSigma);
    } else if (const char* special = SpecialLowerOf(r)) {
      out += special;
    } else {
      AppendRune(out, MapCase(unicode::kLower, r));
    }
    const bool cased = InRanges(unicode::kCased, r);
    // A case-ignorable rune that is not cased leaves the state alone, so an apostrophe between a
    // letter and a sigma does not hide the letter.
    if (cased || !InRanges(unicode::kCaseIgnorable, r)) afterCased = cased;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    DecodedRune da = DecodeRune(a);
    DecodedRune db = DecodeRune(b);
    if (da.valid != db.valid) return false;
    // Invalid bytes are compared raw, because both decode to U+FFFD and 0xFF would otherwise equal
    // 0xFE.
    if (da.valid ? FoldRune(da.rune) != FoldRune(db.rune) : a[0] != b[0]) return false;
    a.remove_prefix(da.size);
    b.remove_prefix(db.size);
  }
  return a.empty() && b.empty();
}

std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    DecodedRune d = DecodeRune(text.substr(i));
    if (d.valid) {
      AppendRune(out, FoldRune(d.rune));
    } else {
      // Keeping the raw byte makes the key differ from that of a real U+FFFD, in agreement with
      // EqualFold.
      out += text[i];
    }
    i += d.size;
  }
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  // start equal to the size means no non-space rune has been seen. For "  a b " start becomes 2
  // and end moves to 3, then 5, which keeps the inner space.
  size_t start = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    DecodedRune d = DecodeRune(text.substr(i));
    if (!d.valid || !IsSpace(d.rune)) {
      if (start == text.size()) start = i;
      end = i + d.size;
    }
    i += d.size;
  }
  if (start == text.size()) return text.substr(text.size());
  return text.substr(start, end - start);
}

// The pieces are views into text, so they are valid only as long as its storage.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> out;
  // npos means that the scan is between fields.
  size_t fieldStart = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    DecodedRune d = DecodeRune(text.substr(i));
    const bool space = d.valid && IsSpace(d.rune);
    if (space && fieldStart != std::string_view::npos) {
      out.push_back(text.substr(fieldStart, i - fieldStart));
      fieldStart = std::string_view::npos;
    } else if (!space && fieldStart == std::string_view::npos) {
      fieldStart = i;
    }
    i += d.size;
  }
  // A field that runs to the end of the text has no space to close it.
  if (fieldStart != std::string_view::npos) out.push_back(text.substr(fieldStart));
  return out;
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  // Handled apart because find would match an empty separator at start forever without advancing.
  if (separator.empty()) {
    for (size_t i = 0; i < text.size();) {
      size_t n = DecodeRune(text.substr(i)).size;
      out.emplace_back(text.substr(i, n));
      i += n;
    }
    return out;
  }
  size_t start = 0;
  for (size_t pos; (pos = text.find(separator, start)) != std::string_view::npos;) {
    out.emplace_back(text.substr(start, pos - start));
    // The search resumes after the whole separator, so matches never overlap: ":::" split at "::"
    // gives "" and ":".
    start = pos + separator.size();
  }
  out.emplace_back(text.substr(start));
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    DecodedRune d = DecodeRune(text.substr(i));
    const char32_t r = d.rune;
    if (!d.valid) {
      // Takes the byte from the text, since r is U+FFFD here.
      AppendEscaped(out, static_cast<unsigned char>(text[i]), 2, 'x');
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out += text.substr(i, d.size);
    } else {
      if (const char* escape = ShortEscape(r)) {
        out += escape;
      } else if (r < 0x20 || r == 0x7F) {
        AppendEscaped(out, r, 2, 'x');
      } else if (r < 0x10000) {
        AppendEscaped(out, r, 4, 'u');
      } else {
        AppendEscaped(out, r, 8, 'U');
      }
    }
    i += d.size;
  }
  return out;
}

// Appended in order: GCC 12 at -O3 warns of an overlapping copy inside libstdc++ when a
// string is put in front of a temporary one ("\"" + s), for a copy that cannot overlap.
std::string Quote(std::string_view text) {
  std::string escaped = Escape(text);
  std::string out;
  out.reserve(escaped.size() + 2);
  out += '"';
  out += escaped;
  out += '"';
  return out;
}

std::string JoinEscaped(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    // Only the parts are escaped; the separator is copied as given.
    out += Escape(parts[i]);
  }
  return out;
}

}  // namespace tavik
