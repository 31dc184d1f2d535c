// Lexical path operations, the program's one place for them: joining a directory and a
// name, cleaning a path, taking its directory. Nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace tavik {

enum class PathStyle {
  kPosix,    // '/' separates; no volume names
  kWindows,  // '\' and '/' both separate, '\' is written; "C:" and "\\host\share" volumes
};

// The style of the platform the program was built for.
extern const PathStyle kNativePathStyle;

// `dir`, one separator and `name`; no separator is added after an empty `dir`, one that
// already ends in a separator, or a bare drive ("C:" joined with "hosts" is "C:hosts",
// relative to that drive's current directory). Nothing else is rewritten.
std::string JoinPath(std::string_view dir, std::string_view name,
                     PathStyle style = kNativePathStyle);

// The shortest path naming the same file by purely lexical processing: one separator
// between elements, no "." elements, each ".." removed with the element before it, and
// ".." directly after the root dropped. An empty result becomes ".".
std::string CleanPath(std::string_view path, PathStyle style = kNativePathStyle);

// The path without its last element and the separators before it: "/etc/hosts" gives
// "/etc", "/hosts" gives "/", "hosts" gives "."; on Windows "C:\hosts" gives "C:\",
// "C:hosts" gives "C:." and a UNC volume is a directory of its own.
std::string DirName(std::string_view path, PathStyle style = kNativePathStyle);

}  // namespace tavik
