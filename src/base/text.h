// Text utilities over UTF-8: Unicode white space, lower-casing and case folding, splitting,
// joining and double-quoted escaping. Invalid UTF-8 is never rejected: a byte that does not
// start a valid sequence is treated as a rune of its own that has no case and is no space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavik {

// White_Space as Unicode defines it.
bool IsSpace(char32_t rune);
// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t rune);

// Full Unicode lower-casing of the whole text (special multi-rune mappings included).
std::string ToLower(std::string_view text);
// Case-insensitive comparison under simple Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);
// Simple Unicode case folding of every rune: EqualFold(a, b) == (FoldCase(a) == FoldCase(b)).
// Serves as a hash key for case-insensitive sets.
std::string FoldCase(std::string_view text);

// Removes leading and trailing white space.
std::string_view TrimSpace(std::string_view text);
// Splits at runs of white space; leading and trailing white space yields no empty field.
std::vector<std::string_view> Fields(std::string_view text);
// Splits at every separator: n separators give n+1 pieces.
std::vector<std::string> Split(std::string_view text, std::string_view separator);
std::string Join(const std::vector<std::string>& parts, std::string_view separator);

// The text in double quotes with backslash escapes for quotes, backslashes, control and
// non-printable characters and invalid bytes (\a \b \f \n \r \t \v, \xNN, \uNNNN, \UNNNNNNNN).
std::string Quote(std::string_view text);

}  // namespace tavik
