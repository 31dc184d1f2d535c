// Text utilities over UTF-8: Unicode white space, lower-casing and case folding, splitting,
// joining and double-quoted escaping. Invalid UTF-8 is never rejected: a byte that does not
// start a valid sequence is treated as a rune of its own that has no case and is no space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

// One rune taken from the front of UTF-8 text. A byte that does not start a valid,
// complete, shortest-form sequence of a scalar value is a rune of its own: size 1,
// valid false and rune U+FFFD.
struct DecodedRune {
  char32_t rune;
  size_t size;
  bool valid;
};
// `text` must not be empty.
DecodedRune DecodeRune(std::string_view text);
// Appends the UTF-8 form of a scalar value (U+FFFD for a surrogate or a value too large).
void AppendRune(std::string& out, char32_t rune);

// White_Space as Unicode defines it.
bool IsSpace(char32_t rune);
// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t rune);

// Full Unicode lower-casing of the whole text: the multi-rune mappings that apply in every
// language are included, and a capital sigma that ends a word becomes the final sigma.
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
// Splits at every separator: n separators give n+1 pieces. An empty separator splits
// after every rune (an empty text then gives no pieces).
std::vector<std::string> Split(std::string_view text, std::string_view separator);
std::string Join(const std::vector<std::string>& parts, std::string_view separator);

// The text with backslash escapes for quotes, backslashes, control and non-printable
// characters and invalid bytes: \a \b \f \n \r \t \v; \xNN for an invalid byte and for the
// other ASCII controls; \uNNNN or \UNNNNNNNN for any other non-printable rune. Printable text
// without a quote or backslash comes back unchanged. It is how text that someone else chose
// (a name from a DNS reply) is shown on a terminal: no escape sequence or line break of its
// own can reach it.
std::string Escape(std::string_view text);
// Escape's text in double quotes.
std::string Quote(std::string_view text);
// Join with every part escaped.
std::string JoinEscaped(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace tavik
