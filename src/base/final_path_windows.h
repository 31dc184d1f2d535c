// The file a Windows path ends at, every symbolic link and junction on the way resolved.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tavik {

// The final path of the file at `path`, in its ordinary form (WithoutLongPathPrefix), or the
// system's error code when the file cannot be opened or the system cannot say.
std::expected<std::wstring, unsigned long> FinalPathOf(const std::wstring& path);

// The ordinary form of a path that GetFinalPathNameByHandleW gives: "\\?\C:\dir" becomes
// "C:\dir" and "\\?\UNC\host\share\dir" becomes "\\host\share\dir". A path with a volume
// but no drive letter ("\\?\Volume{...}\dir") keeps its prefix, which is the only way to
// name it.
std::wstring WithoutLongPathPrefix(std::wstring_view path);

}  // namespace tavik
