// Provisional ASCII implementation; replaced by the table-driven Unicode one.
#include "base/text.h"

#include <cctype>

namespace tavik {

bool IsSpace(char32_t r) { return r == ' ' || (r >= 9 && r <= 13) || r == 0x85 || r == 0xA0; }
bool IsPrint(char32_t r) { return r >= 0x20 && r < 0x7F; }

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string FoldCase(std::string_view text) { return ToLower(text); }
bool EqualFold(std::string_view a, std::string_view b) { return FoldCase(a) == FoldCase(b); }

std::string_view TrimSpace(std::string_view t) {
  while (!t.empty() && IsSpace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && IsSpace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return t;
}

std::vector<std::string_view> Fields(std::string_view t) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && IsSpace(static_cast<unsigned char>(t[i]))) ++i;
    size_t start = i;
    while (i < t.size() && !IsSpace(static_cast<unsigned char>(t[i]))) ++i;
    if (i > start) out.push_back(t.substr(start, i - start));
  }
  return out;
}

std::vector<std::string> Split(std::string_view t, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = t.find(sep, start);
    if (pos == std::string_view::npos) break;
    out.emplace_back(t.substr(start, pos - start));
    start = pos + sep.size();
  }
  out.emplace_back(t.substr(start));
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string Quote(std::string_view t) {
  std::string out = "\"";
  for (char c : t) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace tavik
