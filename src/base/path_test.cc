/*
 * Checks the lexical path functions against tables of literal results in both styles. The first
 * test feeds the output of JoinPath into CleanPath; the second runs CleanPath and DirName on the
 * same input and cleans the expected result once more. A style is passed in each call, so the
 * native default plays no part. Only EXPECT is used, so one bad row does not hide the rows after
 * it.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

// Short names for the tables; inside the tests they stand for the enumerators of the same name.
constexpr PathStyle kPosix = PathStyle::kPosix;
constexpr PathStyle kWindows = PathStyle::kWindows;

// Turns the style into text for failure messages, since the same path can appear under both styles
// with different results.
const char* styleName(PathStyle style) { return style == kPosix ? "posix" : "windows"; }

// Every row is checked in its own style on every platform: the Windows rules are pure text.
TEST(PathTest, JoinThenClean) {
  // The joined column is what JoinPath returns, untidied; the cleaned column is CleanPath applied
  // to that, not to dir.
  struct Case {
    PathStyle style;
    const char* dir;
    const char* name;
    const char* joined;
    const char* cleaned;
  };
  // Joining keeps doubled separators and ".." as they are, and cleaning resolves them. For
  // "a/../../.tavik.lock", the first ".." removes "a", the second has nothing left to remove and
  // stays because the path is relative, giving "../.tavik.lock". In "/../../.tavik.lock" both are
  // dropped, as nothing lies above the root.
  const Case cases[] = {
      {kPosix, "/etc", "hosts", "/etc/hosts", "/etc/hosts"},
      {kPosix, "/opt/tavik/", ".tavik.lock", "/opt/tavik/.tavik.lock", "/opt/tavik/.tavik.lock"},
      {kPosix, "/opt//./tavik/bin/..", ".tavik.lock", "/opt//./tavik/bin/../.tavik.lock",
       "/opt/tavik/.tavik.lock"},
      {kPosix, "/../..", ".tavik.lock", "/../../.tavik.lock", "/.tavik.lock"},
      {kPosix, "/", ".tavik.lock", "/.tavik.lock", "/.tavik.lock"},
      {kPosix, "", "hosts", "hosts", "hosts"},
      {kPosix, ".", ".tavik.lock", "./.tavik.lock", ".tavik.lock"},
      {kPosix, "a/../..", ".tavik.lock", "a/../../.tavik.lock", "../.tavik.lock"},
      {kPosix, "../../x", ".tavik.lock", "../../x/.tavik.lock", "../../x/.tavik.lock"},
      {kWindows, "C:\\Windows", "hosts", "C:\\Windows\\hosts", "C:\\Windows\\hosts"},
      {kWindows, "C:\\", "hosts", "C:\\hosts", "C:\\hosts"},
      {kWindows, "C:/tools/", "hosts", "C:/tools/hosts", "C:\\tools\\hosts"},
      {kWindows, "C:/Tools//tavik/", ".tavik.lock", "C:/Tools//tavik/.tavik.lock",
       "C:\\Tools\\tavik\\.tavik.lock"},
      {kWindows, "C:\\Tools\\.\\x\\..\\tavik", ".tavik.lock",
       "C:\\Tools\\.\\x\\..\\tavik\\.tavik.lock", "C:\\Tools\\tavik\\.tavik.lock"},
      {kWindows, "C:\\..", ".tavik.lock", "C:\\..\\.tavik.lock", "C:\\.tavik.lock"},
      // A bare drive names its current directory: a separator would make it the root.
      {kWindows, "C:", "hosts", "C:hosts", "C:hosts"},
      {kWindows, "", "hosts", "hosts", "hosts"},
      {kWindows, "\\\\server\\share\\dir\\..", ".tavik.lock",
       "\\\\server\\share\\dir\\..\\.tavik.lock", "\\\\server\\share\\.tavik.lock"},
      {kWindows, "\\Tools\\tavik\\", ".tavik.lock", "\\Tools\\tavik\\.tavik.lock",
       "\\Tools\\tavik\\.tavik.lock"},
      // A second separator after the root would turn the path into a UNC host's.
      {kWindows, "\\", ".tavik.lock", "\\.tavik.lock", "\\.tavik.lock"},
  };
  for (const Case& c : cases) {
    const std::string joined = JoinPath(c.dir, c.name, c.style);
    EXPECT_EQ(joined, c.joined) << styleName(c.style) << " \"" << c.dir << "\" + " << c.name;
    // Cleaning starts from the actual joined string, so an error in JoinPath can show up in this
    // check as well.
    EXPECT_EQ(CleanPath(joined, c.style), c.cleaned) << styleName(c.style) << " " << joined;
  }
}

TEST(PathTest, CleanAndDirName) {
  // Both expectations are for the path as given: dir is not derived from cleaned.
  struct Case {
    PathStyle style;
    const char* path;
    const char* cleaned;
    const char* dir;
  };
  // DirName does not clean, so the two columns can differ: "tavik\..\.." cleans to ".." while its
  // directory is "tavik\..", and "C:/Windows/hosts" keeps its forward slashes in "C:/Windows". A
  // trailing separator counts as an empty last element, hence "/etc/" gives "/etc". For
  // "\\server\share\hosts" only the root separator is left after the volume, and it is kept:
  // "\\server\share\".
  const Case cases[] = {
      {kPosix, "/etc/hosts", "/etc/hosts", "/etc"},
      {kPosix, "/hosts", "/hosts", "/"},
      {kPosix, "hosts", "hosts", "."},
      {kPosix, "a/b", "a/b", "a"},
      {kPosix, "/etc//hosts", "/etc/hosts", "/etc"},
      {kPosix, "/etc/", "/etc", "/etc"},
      {kPosix, "//hosts", "/hosts", "/"},
      {kPosix, "", ".", "."},
      {kPosix, "a/..", ".", "a"},
      {kPosix, "...", "...", "."},
      {kPosix, "C:\\x\\hosts", "C:\\x\\hosts", "."},  // a backslash is an ordinary byte
      {kWindows, "C:\\Windows\\System32\\drivers\\etc\\hosts",
       "C:\\Windows\\System32\\drivers\\etc\\hosts", "C:\\Windows\\System32\\drivers\\etc"},
      {kWindows, "C:/Windows/hosts", "C:\\Windows\\hosts", "C:/Windows"},
      {kWindows, "C:\\tools/etc\\\\hosts", "C:\\tools\\etc\\hosts", "C:\\tools/etc"},
      {kWindows, "C:\\hosts", "C:\\hosts", "C:\\"},
      {kWindows, "C:/hosts", "C:\\hosts", "C:/"},
      {kWindows, "C:hosts", "C:hosts", "C:."},
      {kWindows, "C:", "C:.", "C:."},
      {kWindows, "hosts", "hosts", "."},
      {kWindows, "tavik\\..\\..", "..", "tavik\\.."},
      {kWindows, "/h/hosts", "\\h\\hosts", "/h"},
      {kWindows, "\\\\server\\share\\hosts", "\\\\server\\share\\hosts", "\\\\server\\share\\"},
      {kWindows, "\\\\server\\share", "\\\\server\\share", "\\\\server\\share"},
      {kWindows, "//server/share", "\\\\server\\share", "//server/share"},
      {kWindows, "\\\\server\\share\\..\\..", "\\\\server\\share\\", "\\\\server\\share\\.."},
      // Two separators and a name start a UNC volume even without a share, as on Windows.
      {kWindows, "\\\\host", "\\\\host", "\\\\host"},
      {kWindows, "\\\\host\\", "\\\\host\\", "\\\\host\\"},
      {kWindows, "\\\\host\\\\share\\x", "\\\\host\\share\\x", "\\\\host\\\\share\\"},
      // An entry named like a drive keeps a "." before it: "c:" alone would be drive C's
      // current directory.
      {kWindows, ".\\c:", ".\\c:", "."},
      {kWindows, ".\\c:.\\x", ".\\c:.\\x", ".\\c:."},
      {kWindows, "a\\..\\c:\\b", ".\\c:\\b", "a\\..\\c:"},
      {kWindows, "a/../c:", ".\\c:", "a/.."},
      {kWindows, "c:.\\x", "c:x", "c:."},
      {kWindows, "\\c:", "\\c:", "\\"},
      {kPosix, "./c:", "c:", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.path, c.style), c.cleaned) << styleName(c.style) << " " << c.path;
    // Cleaning a cleaned path must change nothing. This guards results such as ".\c:": the "." is
    // dropped as an element and has to be put back, or a second pass would yield a drive.
    EXPECT_EQ(CleanPath(c.cleaned, c.style), c.cleaned) << styleName(c.style) << " " << c.path;
    EXPECT_EQ(DirName(c.path, c.style), c.dir) << styleName(c.style) << " " << c.path;
  }
}

}  // namespace
}  // namespace tavik
