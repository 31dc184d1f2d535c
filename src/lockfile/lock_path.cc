#include "lockfile/lock_path.h"

#include <vector>

namespace tavik::lockpath {
namespace {

bool isSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the leading volume name: "C:" or "\\host\share" on Windows, nothing on POSIX.
size_t volumeLength(std::string_view path, PathStyle style) {
  if (style != PathStyle::kWindows) return 0;
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  // A UNC name needs two leading separators, a host and a share, each non-empty.
  if (path.size() < 5 || !isSeparator(path[0], style) || !isSeparator(path[1], style) ||
      isSeparator(path[2], style)) {
    return 0;
  }
  size_t i = 3;
  while (i < path.size() && !isSeparator(path[i], style)) ++i;
  if (i + 1 >= path.size() || isSeparator(path[i + 1], style)) return 0;
  ++i;
  while (i < path.size() && !isSeparator(path[i], style)) ++i;
  return i;
}

}  // namespace

std::string CleanPath(std::string_view path, PathStyle style) {
  const char separator = style == PathStyle::kWindows ? '\\' : '/';
  const size_t volume_length = volumeLength(path, style);
  std::string volume(path.substr(0, volume_length));
  for (char& c : volume) {
    if (isSeparator(c, style)) c = separator;
  }
  std::string_view rest = path.substr(volume_length);
  const bool rooted = !rest.empty() && isSeparator(rest.front(), style);

  std::vector<std::string_view> elements;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end], style)) ++end;
    std::string_view element = rest.substr(start, end - start);
    if (element.empty() || element == ".") {
      // Doubled separators and "." name nothing.
    } else if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);  // a relative path may climb above its start
      }
    } else {
      elements.push_back(element);
    }
    start = end + 1;
  }

  std::string out = volume;
  if (rooted) out += separator;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += separator;
    out += elements[i];
  }
  if (out.size() == volume.size()) {
    // "\\host\share" stands on its own; "C:" and "" mean the current directory.
    if (volume.size() > 2) return out;
    out += '.';
  }
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name, PathStyle style) {
  if (dir.empty()) return CleanPath(name, style);
  std::string joined(dir);
  // "C:" names the drive's current directory; a separator would make it the drive's root.
  const bool bare_drive = volumeLength(dir, style) == 2 && dir.size() == 2;
  if (!bare_drive) joined += style == PathStyle::kWindows ? '\\' : '/';
  joined += name;
  return CleanPath(joined, style);
}

}  // namespace tavik::lockpath
