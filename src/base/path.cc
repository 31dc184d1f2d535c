#include "base/path.h"

#include <vector>

namespace tavik {
namespace {

bool isSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

char separatorOf(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the leading volume name: nothing on POSIX; on Windows "C:", or for a UNC path
// the two separators, the host and the share when one follows. Windows takes every path
// that starts with two separators and a name for a UNC path, share or not, and lets no
// ".." climb above the host and share: "\\host" alone is that host's volume, never the
// directory "\host" of the current drive.
size_t volumeLength(std::string_view path, PathStyle style) {
  if (style != PathStyle::kWindows) return 0;
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  if (path.size() < 3 || !isSeparator(path[0], style) || !isSeparator(path[1], style) ||
      isSeparator(path[2], style)) {
    return 0;
  }
  size_t host_end = 3;
  while (host_end < path.size() && !isSeparator(path[host_end], style)) ++host_end;
  size_t share = host_end;
  while (share < path.size() && isSeparator(path[share], style)) ++share;
  if (share == path.size()) return host_end;
  size_t share_end = share;
  while (share_end < path.size() && !isSeparator(path[share_end], style)) ++share_end;
  return share_end;
}

// The volume as a cleaned path writes it: '\' throughout, one between host and share.
std::string cleanVolume(std::string_view volume, PathStyle style) {
  std::string out;
  for (size_t i = 0; i < volume.size(); ++i) {
    if (!isSeparator(volume[i], style)) {
      out += volume[i];
    } else if (i < 2 || !isSeparator(volume[i - 1], style)) {
      out += separatorOf(style);
    }
  }
  return out;
}

}  // namespace

std::string JoinPath(std::string_view dir, std::string_view name, PathStyle style) {
  std::string out(dir);
  const bool bare_drive = dir.size() == 2 && volumeLength(dir, style) == 2;
  if (!out.empty() && !isSeparator(out.back(), style) && !bare_drive) out += separatorOf(style);
  out += name;
  return out;
}

std::string CleanPath(std::string_view path, PathStyle style) {
  const size_t volume_length = volumeLength(path, style);
  const std::string volume = cleanVolume(path.substr(0, volume_length), style);
  const std::string_view rest = path.substr(volume_length);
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
  if (rooted) out += separatorOf(style);
  // "c:" first in a relative path is an entry here; at the start of the result it would
  // name a drive instead.
  if (out.empty() && !elements.empty() && volumeLength(elements.front(), style) == 2) {
    out = ".\\";
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += separatorOf(style);
    out += elements[i];
  }
  if (out.size() == volume.size()) {
    // A UNC volume stands on its own; "C:" and "" mean the current directory.
    if (volume.size() > 2) return out;
    out += '.';
  }
  return out;
}

std::string DirName(std::string_view path, PathStyle style) {
  const size_t volume_length = volumeLength(path, style);
  const std::string_view volume = path.substr(0, volume_length);
  const std::string_view rest = path.substr(volume_length);
  size_t last = rest.size();
  while (last > 0 && !isSeparator(rest[last - 1], style)) --last;
  if (last == 0) {
    // A UNC volume is a directory of its own; a drive without a path means its current one.
    return volume.size() > 2 ? std::string(volume) : std::string(volume) + ".";
  }
  std::string_view dir = rest.substr(0, last - 1);
  while (!dir.empty() && isSeparator(dir.back(), style)) dir.remove_suffix(1);
  if (dir.empty()) return std::string(volume) + rest[last - 1];
  return std::string(volume) + std::string(dir);
}

}  // namespace tavik
