// The lexical path module, over any text, in both path styles.
//
// Properties: a cleaned path is clean (cleaning it again changes nothing); it names what
// the path named, by a plain reading of the rules written here: the volume ("C:", or two
// separators, a host and a share), whether the path starts at the root, and the elements
// left after "." and each ".." are taken out, counting those that climb above the start;
// and a path is its directory joined with its last element.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "fuzz/fuzz_check.h"

namespace tavik::fuzz {
namespace {

// What a path names, lexically.
struct Named {
  std::string volume;  // "C:", or "\\host\share" with '\' written, or nothing
  bool rooted = false;
  size_t climbs = 0;  // ".." above the start of a relative path
  std::vector<std::string> elements;
  bool operator==(const Named&) const = default;
};

std::string Show(const Named& n) {
  std::string out =
      "[" + n.volume + "]" + (n.rooted ? " rooted" : "") + " up " + std::to_string(n.climbs);
  for (const std::string& e : n.elements) out += " <" + e + ">";
  return out;
}

struct Reader {
  std::string_view path;
  PathStyle style;
  size_t at = 0;

  bool separator(size_t i) const {
    return i < path.size() && (path[i] == '/' || (style == PathStyle::kWindows && path[i] == '\\'));
  }
  std::string name() {
    const size_t from = at;
    while (at < path.size() && !separator(at)) ++at;
    return std::string(path.substr(from, at - from));
  }
  void skipSeparators() {
    while (separator(at)) ++at;
  }
};

// The volume at the start of a Windows path; `rooted` is set for a UNC one, above which no
// ".." climbs.
std::string ReadVolume(Reader& r, bool& rooted) {
  const std::string_view p = r.path;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z')) {
    r.at = 2;
    return std::string(p.substr(0, 2));
  }
  if (!r.separator(0) || !r.separator(1) || p.size() < 3 || r.separator(2)) return "";
  r.at = 2;
  std::string volume = "\\\\" + r.name();
  const size_t hostEnd = r.at;
  r.skipSeparators();
  if (r.at == p.size()) {
    r.at = hostEnd;  // a host without a share is a volume of its own
  } else {
    volume += "\\" + r.name();
  }
  rooted = true;
  return volume;
}

Named Resolve(std::string_view path, PathStyle style) {
  Reader r{path, style};
  Named n;
  if (style == PathStyle::kWindows) n.volume = ReadVolume(r, n.rooted);
  n.rooted = n.rooted || r.separator(r.at);
  while (r.at < path.size()) {
    r.skipSeparators();
    const std::string e = r.name();
    if (e.empty() || e == ".") continue;
    if (e != "..") {
      n.elements.push_back(e);
    } else if (!n.elements.empty()) {
      n.elements.pop_back();
    } else if (!n.rooted) {
      ++n.climbs;
    }
  }
  return n;
}

void CheckStyle(std::string_view path, PathStyle style) {
  const std::string clean = CleanPath(path, style);
  const std::string detail = "path [" + std::string(path) + "] cleaned [" + clean + "]";
  Check(!clean.empty(), "a cleaned path is never empty", detail);
  Check(CleanPath(clean, style) == clean, "cleaning a clean path changes nothing",
        detail + " again [" + CleanPath(clean, style) + "]");
  const Named want = Resolve(path, style), got = Resolve(clean, style);
  Check(got == want, "a cleaned path names what the path named",
        detail + "\n" + Show(want) + "\n" + Show(got));

  // The last element: what follows the last separator, when one lies past the volume.
  Reader r{path, style};
  bool unc = false;
  if (style == PathStyle::kWindows) ReadVolume(r, unc);
  const size_t last = path.find_last_of(style == PathStyle::kWindows ? "/\\" : "/");
  if (last == std::string_view::npos || last < r.at || last + 1 == path.size()) return;
  const std::string dir = DirName(path, style);
  const std::string joined = JoinPath(dir, path.substr(last + 1), style);
  Check(Resolve(joined, style) == want, "a path is its directory joined with its last element",
        detail + " dir [" + dir + "] joined [" + joined + "]");
}

void RunOne(const uint8_t* data, size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  CheckStyle(path, PathStyle::kPosix);
  CheckStyle(path, PathStyle::kWindows);
}

}  // namespace
}  // namespace tavik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavik::fuzz::RunOne(data, size);
  return 0;
}
