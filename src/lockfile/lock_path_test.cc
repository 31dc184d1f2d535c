/*
 * Runs tables of paths through CleanPath and JoinPath and compares the exact text that comes back.
 * Each test hands CheckCases its rows and a fixed PathStyle, so the Windows rules are checked on
 * POSIX too, and the reverse.
 */
#include "lockfile/lock_path.h"

#include <gtest/gtest.h>

namespace tavik::lockpath {
namespace {

struct PathCase {
  const char* dir;
  const char* name;  // empty: CleanPath(dir) alone
  const char* want;
};

void CheckCases(PathStyle style, std::initializer_list<PathCase> cases) {
  for (const PathCase& c : cases) {
    std::string name = c.name;
    // An empty name selects CleanPath, so no row can test JoinPath with an empty name.
    std::string got = name.empty() ? CleanPath(c.dir, style) : JoinPath(c.dir, name, style);
    // A mismatch does not stop the later rows; they all report this same line, so the message
    // carries the inputs.
    EXPECT_EQ(got, c.want) << "dir \"" << c.dir << "\" name \"" << c.name << "\"";
  }
}

// In "a/../.." the first ".." removes "a" and the second, with nothing left to remove, stays; in
// "/../.." the root absorbs both.
TEST(LockPathTest, Posix) {
  CheckCases(PathStyle::kPosix,
             {
                 {"/opt/tavik", ".tavik.lock", "/opt/tavik/.tavik.lock"},
                 {"/opt/tavik/", ".tavik.lock", "/opt/tavik/.tavik.lock"},
                 {"/opt//./tavik/bin/..", ".tavik.lock", "/opt/tavik/.tavik.lock"},
                 {"/../..", ".tavik.lock", "/.tavik.lock"},
                 {"/", ".tavik.lock", "/.tavik.lock"},
                 {"", ".tavik.lock", ".tavik.lock"},
                 {".", ".tavik.lock", ".tavik.lock"},
                 {"a/../..", ".tavik.lock", "../.tavik.lock"},
                 {"../../x", ".tavik.lock", "../../x/.tavik.lock"},
                 {"", "", "."},
                 {"a/..", "", "."},
                 {"a\\b", "", "a\\b"},  // a backslash is an ordinary byte
                 {"...", "", "..."},
             });
}

// The volume is split off before ".." is resolved, so "\\server\share\..\.." keeps its share and
// ends in the root separator.
TEST(LockPathTest, Windows) {
  CheckCases(PathStyle::kWindows,
             {
                 {"C:\\Tools\\tavik", ".tavik.lock", "C:\\Tools\\tavik\\.tavik.lock"},
                 {"C:/Tools//tavik/", ".tavik.lock", "C:\\Tools\\tavik\\.tavik.lock"},
                 {"C:\\Tools\\.\\x\\..\\tavik", ".tavik.lock", "C:\\Tools\\tavik\\.tavik.lock"},
                 {"C:\\..", ".tavik.lock", "C:\\.tavik.lock"},
                 {"C:", ".tavik.lock", "C:.tavik.lock"},
                 {"C:", "", "C:."},
                 {"\\\\server\\share\\dir\\..", ".tavik.lock", "\\\\server\\share\\.tavik.lock"},
                 {"//server/share", "", "\\\\server\\share"},
                 {"\\\\server\\share\\..\\..", "", "\\\\server\\share\\"},
                 {"\\Tools\\tavik\\", ".tavik.lock", "\\Tools\\tavik\\.tavik.lock"},
                 {"tavik\\..\\..", "", ".."},
             });
}

}  // namespace
}  // namespace tavik::lockpath
