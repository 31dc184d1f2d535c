#include "main/exceptions.h"

#include <algorithm>
#include <new>
#include <string_view>

namespace tavik {

void printException(Console& console, const std::exception& e) noexcept {
  constexpr std::string_view kPrefix = "Error: ";
  char line[512];
  std::string_view what = dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what();
  // Room for the prefix and the line feed; a longer reason is cut.
  what = what.substr(0, std::min(what.size(), sizeof line - kPrefix.size() - 1));
  char* end = std::copy(kPrefix.begin(), kPrefix.end(), line);
  end = std::copy(what.begin(), what.end(), end);
  *end++ = '\n';
  try {
    console.err.Write(std::string_view(line, static_cast<size_t>(end - line)));
  } catch (...) {
    // A sink that needs memory for the line (the Windows console converts short lines
    // without) loses it; the status still tells.
  }
}

}  // namespace tavik
