// Small text helpers shared by the parsers of network configuration output.
#pragma once

#include <string_view>
#include <vector>

namespace tavik {

// Lines end at LF; a CR right before the LF is dropped. A final line without LF counts,
// an empty text has no lines.
std::vector<std::string_view> SplitOutputLines(std::string_view text);

}  // namespace tavik
