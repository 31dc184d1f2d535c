// Power cuts at every step of the commands that edit the hosts file, down to the lines that
// report the success: once such a line is out, only the new file may come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/path.h"
#include "hostfile/managed.h"
#include "main/run_add.h"
#include "main/run_delete.h"
#include "testing/fake_discoverer.h"
#include "testing/power_filesystem.h"
#include "testing/scratch_install.h"
#include "testing/string_sink.h"

namespace tavik {
namespace {

using test::CutWatch;
using test::PowerFileSystem;

const std::string kStart(kStartMarker);
const std::string kEnd(kEndMarker);
constexpr FileMode kMode = kModeRegular | 0644;

// Standard output that cuts the power at each line it is given.
class CuttingSink final : public TextSink {
 public:
  // The text is appended before the cut, so the line already counts as written when the power
  // goes.
  void Write(std::string_view utf8) override {
    text.append(utf8);
    if (watch != nullptr) watch->Cut("at the report");
  }
  std::string text;
  CutWatch* watch = nullptr;
};

// Each case runs a whole command over a fresh PowerFileSystem holding the same hosts file. The
// watch gathers a record and a one-letter verdict for each cut, and the test then checks the
// verdicts against the places of the rename, the directory flush and the report.
TEST(PowerCutCommandTest, OnlyTheNewFileComesBackOnceTheSuccessIsReported) {
  const std::string prefix = "127.0.0.1\tlocalhost\n";
  const std::string postfix = "192.168.1.1\trouter\n";
  const std::string before =
      prefix + kStart + "\n10.0.0.1\tgone.test\n10.0.0.2\tstays.test\n" + kEnd + "\n" + postfix;
  struct Case {
    std::vector<std::string> args;
    std::string block;
    std::string report;
  };
  // Adding puts the new line after the existing ones; deleting one name keeps the markers. "delete
  // all" takes the markers away too, so its block is empty and the file expected is prefix +
  // postfix.
  const Case cases[] = {
      {{"add", "-host", "new.test"},
       kStart + "\n10.0.0.1\tgone.test\n10.0.0.2\tstays.test\n192.0.2.1\tnew.test\n" + kEnd + "\n",
       "Added 1 entries for new.test\n"},
      {{"delete", "-host", "gone.test"},
       kStart + "\n10.0.0.2\tstays.test\n" + kEnd + "\n",
       "Removed 1 entries for gone.test\n"},
      {{"delete", "all"}, "", "Removed all managed entries (2 entries removed)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    test::ScratchInstall install;
    PowerFileSystem fs;
    fs.SetFile(install.hostsPath(), before, kMode, "0:0");
    const std::string after = prefix + c.block + postfix;
    const std::string etc = DirName(install.hostsPath());
    const std::string bin = DirName(install.lockPath());
    // The temporary file beside the hosts file and the backup beside the lock get fixed labels, so
    // that the leftovers can be compared by name at the end.
    CutWatch watch(fs, install.hostsPath(), {before, kMode, "0:0", ""}, {after, kMode, "0:0", ""},
                   [&](const std::string& path) {
                     if (path.starts_with(JoinPath(etc, ".tavik-tmp-"))) return std::string("TMP");
                     if (path.starts_with(JoinPath(bin, "hosts.bak."))) return std::string("BK");
                     return path;
                   });
    CuttingSink out;
    out.watch = &watch;
    test::StringSink err;
    Console console{out, err};

    AddEnvironment env;
    // Only the HostsEnvironment part is assigned. The file system must be set after this, or the
    // assignment would overwrite it.
    static_cast<HostsEnvironment&>(env) = install.hostsEnvironment();
    env.fileSystem = &fs;
    env.newDiscoverer = [] { return std::make_unique<test::FakeDiscoverer>(); };
    // One fixed address for any name, which gives the single line and the count of 1 that the add
    // case expects.
    env.resolve = [](const std::string&, const std::string&, const std::string&,
                     std::chrono::nanoseconds, NetworkDiscoverer&,
                     TextSink&) -> Result<std::vector<std::string>> {
      return std::vector<std::string>{"192.0.2.1"};
    };
    const std::vector<std::string> args(c.args.begin() + 1, c.args.end());
    const int status =
        c.args[0] == "add" ? runAddWith(args, console, env) : runDeleteWith(args, console, env);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.text, c.report);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(fs.Live(install.hostsPath()), after);
    EXPECT_EQ(watch.bad(), 0u) << watch.firstBad();
    // Old until the rename, either until its directory is flushed, new from then on, the
    // report included.
    const std::vector<std::string>& records = watch.records();
    auto renamed = std::find_if(records.begin(), records.end(),
                                [](const std::string& r) { return r.starts_with("Rename "); });
    auto flushed = std::find(records.begin(), records.end(), "SyncDir " + etc);
    auto reported = std::find(records.begin(), records.end(), "at the report");
    // A record not found gives end(), so this order also proves that all three exist. The unsigned
    // subtractions below rely on it: out of order, they would wrap.
    ASSERT_TRUE(renamed < flushed && flushed < reported && reported != records.end());
    const size_t r = static_cast<size_t>(renamed - records.begin());
    const size_t f = static_cast<size_t>(flushed - records.begin());
    // With the rename at index 5, the flush at 7 and 10 records, this is six O, two B and two N.
    // The rename's own record still counts as old, and the flush's own as either.
    EXPECT_EQ(watch.verdicts(), std::string(r + 1, 'O') + std::string(f - r, 'B') +
                                    std::string(records.size() - f - 1, 'N'));
    // A set, so a label counts once however many cuts left such a file; a path of any other kind
    // would show up unlabelled and fail.
    EXPECT_EQ(watch.leftovers(), (std::set<std::string>{"BK", "TMP"}));
  }
}

}  // namespace
}  // namespace tavik
