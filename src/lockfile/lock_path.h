// Joining and cleaning of the lock file's path. The lock library depends on nothing but
// base, so it carries its own small path helper rather than borrowing one.
#pragma once

#include <string>
#include <string_view>

namespace tavik::lockpath {

enum class PathStyle {
  kPosix,    // '/' separates; no volume names
  kWindows,  // '\' and '/' both separate, '\' is written; "C:" and "\\host\share" volumes
};

// The style of the platform the program was built for.
extern const PathStyle kNativePathStyle;

// The shortest path naming the same file by purely lexical processing: one separator
// between elements, no "." elements, each ".." removed with the element before it, and
// ".." directly after the root dropped. An empty result becomes ".".
std::string CleanPath(std::string_view path, PathStyle style);

// `dir` and `name` joined with the separator and cleaned; an empty `dir` leaves `name`.
std::string JoinPath(std::string_view dir, std::string_view name, PathStyle style);

}  // namespace tavik::lockpath
