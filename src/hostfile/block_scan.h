// Where the managed block lies in a hosts file, found in one pass over its bytes where they
// are, without splitting the file into lines: a million-line file is looked at once, at the
// speed of memory, and nothing of it is copied.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "hostfile/filesystem.h"

namespace tavik {

inline constexpr uint64_t kNoOffset = UINT64_MAX;

// A line's bytes without its line end: `end` is the offset of its LF, or the file's size
// for a last line that has none.
struct LineSpan {
  uint64_t begin = 0;
  uint64_t end = 0;
};

struct BlockLayout {
  uint64_t size = 0;
  // Set when the marker lines do not delimit one block: the error ParseManagedBlock gives
  // for the same lines, with the same line numbers.
  std::optional<Error> corrupt;
  bool found = false;  // one start line, then one end line
  LineSpan start;
  LineSpan end;
  bool endsWithLF = false;
  // The offsets of the first and the last CR, kNoOffset when the file has none.
  uint64_t firstCR = kNoOffset;
  uint64_t lastCR = kNoOffset;
};

// Fails only when the file cannot be read.
Result<BlockLayout> ScanForBlock(SourceFile& file);

}  // namespace tavik
