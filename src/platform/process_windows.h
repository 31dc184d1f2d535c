// Windows parts of the process facilities, open to their tests.
#pragma once

#include <string>
#include <string_view>

namespace tavik {

// The ordinary form of a path that GetFinalPathNameByHandleW gives: "\\?\C:\dir" becomes
// "C:\dir" and "\\?\UNC\host\share\dir" becomes "\\host\share\dir". A path with a volume
// but no drive letter ("\\?\Volume{...}\dir") keeps its prefix, which is the only way to
// name it.
std::wstring WithoutLongPathPrefix(std::wstring_view path);

}  // namespace tavik
