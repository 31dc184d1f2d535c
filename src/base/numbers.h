// Integer parsing with the number syntax of the command line: an optional sign, then
// digits in a fixed base, or for base 0 a prefix that chooses it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavik {

enum class NumberFault {
  kSyntax,  // not a number of the base: empty, a bad digit, a misplaced underscore
  kRange,   // a number, but beyond the signed 64-bit range
};

struct NumberError {
  NumberFault fault;
  // `parsing "<text>": invalid syntax` or `parsing "<text>": value out of range`.
  std::string message;

  Error ToError() const { return Error(message); }
};

// Reads a signed 64-bit integer. `base` is 2 to 36, or 0: then "0x"/"0X" means 16,
// "0b"/"0B" 2, "0o"/"0O" or a bare leading "0" 8, else 10, and underscores may stand
// between digits or between the prefix and a digit. A leading '+' or '-' is allowed in
// every base. Digits are read left to right: the first bad one is a syntax fault, the
// first that takes the value out of range is a range fault.
[[nodiscard]] std::expected<int64_t, NumberError> ParseInt64(std::string_view text, int base);

}  // namespace tavik
