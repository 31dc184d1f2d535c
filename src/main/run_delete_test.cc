#include "main/run_delete.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/expected_texts.h"
#include "testing/scratch_install.h"
#include "testing/string_sink.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

using test::kDeleteUsage;
using test::kEndLine;
using test::kStartLine;
using test::StringSink;
using test::WriteTestFile;

// The whole command on a scratch installation: what it writes, what it leaves in the file
// and in the program's directory. The end-to-end tests run the same forms through the
// program; these add the failures that only a stand-in environment can provoke.
TEST(RunDeleteTest, FormsReportsAndFailures) {
  const std::string outside = "127.0.0.1\tlocalhost\n";
  const std::string after = "192.168.1.1\trouter\n";
  const std::string keep = "10.0.0.9\tkeep.test\n";
  const std::string lines = "10.0.0.1\tweb.test\n10.0.0.2\tWEB.test\n10.0.0.3\tone.test two.test\n";
  const std::string full = outside + kStartLine + lines + keep + kEndLine + after;
  const std::string corrupt = outside + kStartLine + lines;
  const std::string undefined = "flag provided but not defined: -bad\n" +
                                std::string(kDeleteUsage) +
                                "Error: flag provided but not defined: -bad\n";
  const std::string lockError =
      "Error: could not acquire lock file %s: another instance may be running\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string before;
    int status;
    std::string out, err;
    std::string hosts;  // the file afterwards
    std::string hostsError = "", exeError = "";
    bool lockHeld = false;
  };
  const Case cases[] = {
      {"delete all",
       {"all"},
       full,
       0,
       "Removed all managed entries (4 entries removed)\n",
       "",
       outside + after},
      // Only the first argument chooses the form, in any letter case.
      {"first argument a",
       {"A", "-host", "web.test"},
       full,
       0,
       "Removed all managed entries (4 entries removed)\n",
       "",
       outside + after},
      {"delete all without a block",
       {"all"},
       outside + after,
       0,
       "No managed entries found\n",
       "",
       outside + after},
      // Counted on the block as read: every spelling of a name, a shared line for each name.
      {"by name",
       {"-host", "Web.Test, one.test ,two.test,nothing.test,"},
       full,
       0,
       "Removed 2 entries for Web.Test\nRemoved 1 entries for one.test\n"
       "Removed 1 entries for two.test\nNo managed entries found for nothing.test\n"
       "No managed entries found for \n",
       "",
       outside + kStartLine + keep + kEndLine + after},
      {"no name found",
       {"-host", "nothing.test"},
       full,
       0,
       "No managed entries found for nothing.test\n",
       "",
       full},
      {"no -host", {}, full, 1, "", "Error: -host flag is required for the delete command\n", full},
      {"undefined flag", {"-bad"}, full, 1, "", undefined, full},
      {"no hosts file path",
       {"all"},
       full,
       1,
       "",
       "Error: file does not exist: /x/hosts\n",
       full,
       "file does not exist: /x/hosts"},
      {"no executable path",
       {"all"},
       full,
       1,
       "",
       "Error: determining executable path: readlink failed\n",
       full,
       "",
       "readlink failed"},
      {"corrupt block",
       {"-host", "web.test"},
       corrupt,
       1,
       "",
       "Error: managed block is corrupt: start marker found at line 2 but no end marker\n",
       corrupt},
      {"lock held by another run", {"all"}, full, 1, "", lockError, full, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchInstall install;
    install.writeHosts(c.before);
    install.hostsError = c.hostsError;
    install.exeError = c.exeError;
    if (c.lockHeld) WriteTestFile(install.lockPath(), "1\n");  // a live process: init
    StringSink out, err;
    Console console{out, err};

    EXPECT_EQ(runDeleteWith(c.args, console, install.hostsEnvironment()), c.status);
    EXPECT_EQ(out.text(), c.out);
    std::string wantErr = c.err;
    if (c.lockHeld) wantErr.replace(wantErr.find("%s"), 2, install.lockPath());
    EXPECT_EQ(err.text(), wantErr);
    EXPECT_EQ(install.hosts(), c.hosts);
    if (c.lockHeld) {
      EXPECT_GT(install.lockSystem.Elapsed(), std::chrono::seconds(2));  // on the fake clock
      EXPECT_EQ(install.leftovers(), std::vector<std::string>{".tavik.lock"});
    } else {
      EXPECT_EQ(install.leftovers(), std::vector<std::string>{});  // no lock, no backup
    }
    // The flags are checked before the hosts file is looked for.
    if (c.args.empty() || c.args[0] == "-bad") {
      EXPECT_EQ(install.pathLookups, 0);
    }
  }
}

}  // namespace
}  // namespace tavik
