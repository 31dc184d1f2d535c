// Property checks inside the fuzz targets. A broken property aborts, so libFuzzer keeps the
// input as a crash; the message says which property and, when given, the values involved.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::fuzz {

[[noreturn]] inline void PropertyFailed(const char* what, std::string_view detail) {
  std::fprintf(stderr, "property broken: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

inline void Check(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds) PropertyFailed(what, detail);
}

inline bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Dotted-decimal IPv4 as the network parsers promise it: four parts from 0 to 255, digits
// only, no leading zero except "0" itself. Written here independently of the code under test.
inline bool IsDottedQuad(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 4) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    const size_t digits = i - start;
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == '0')) {
      return false;
    }
    if (++parts == 4) return i == text.size();
    if (i >= text.size() || text[i] != '.') return false;
    ++i;
  }
}

// "a", "b" and "c" for "a\nb\nc": the lines of a text in the manager's own way, for
// comparing written bytes without the code under test.
inline std::vector<std::string> SplitAtLF(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

inline std::string Show(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "  [" + line + "]\n";
  return out;
}

}  // namespace tavik::fuzz
