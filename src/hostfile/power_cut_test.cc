// Power cuts at every step of a write, on a file system that keeps apart what has reached
// its disk and what is only in its cache: every state that can come back must hold the
// hosts file old or new and whole, and only the new one once the write has succeeded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "base/path.h"
#include "hostfile/hostfile.h"
#include "testing/power_filesystem.h"

namespace tavik {
namespace {

using test::FakeOp;
using test::PowerFileSystem;

const std::string kStart(kStartMarker);
const std::string kEnd(kEndMarker);
const std::string kHosts = JoinPath("/h", "hosts");
const std::string kBackupDir = "/b";
constexpr FileMode kMode = kModeRegular | 0644;
const char* const kOwner = "1234:5678";
// The access list and a label, which the new file must carry as well.
const char* const kAttributes = "system.posix_acl_access=u:1234:rw security.selinux=net_conf_t";

ManagerOptions quietOptions() {
  return ManagerOptions{
      [](std::chrono::milliseconds) {}, [] { return std::string("20240131"); }, {}};
}

// `count` lines of a blocklist: long enough to take several pieces of every copy.
std::string blocklist(int count, const char* domain) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "0.0.0.0\tads" + std::to_string(i) + "." + domain + "\n";
  }
  return text;
}

struct Edit {
  const char* name;
  std::function<void(HostsFile&)> apply;
  std::string block;  // the block's text after the edit; empty: no block left
};

const std::string kBlockBefore = "1.1.1.1\told.test\n3.3.3.3\tother.test\n";

std::vector<Edit> edits() {
  return {
      {"add",
       [](HostsFile& f) {
         f.ManagedContent = AddEntries(f.ManagedContent, {{"2.2.2.2", "new"}});
       },
       kStart + "\n" + kBlockBefore + "2.2.2.2\tnew\n" + kEnd + "\n"},
      {"delete -host",
       [](HostsFile& f) { f.ManagedContent = RemoveByHostname(f.ManagedContent, {"old.test"}); },
       kStart + "\n3.3.3.3\tother.test\n" + kEnd + "\n"},
      {"delete all", [](HostsFile& f) { f.ManagedContent.clear(); }, ""},
  };
}

// A name for each file besides the hosts file that a cut can leave.
std::string nameOf(const std::string& path) {
  if (path == JoinPath("/h", ".tavik-tmp-1")) return "TMP";
  if (path.starts_with(JoinPath(kBackupDir, "hosts.bak.20240131-"))) return "BK";
  return path;
}

// The verdicts of the cuts, for a write whose rename makes the new file possible and whose
// flush of the directory then makes it certain.
std::string renameThenFlush(const std::vector<std::string>& records) {
  std::string want;
  char now = 'O';
  for (const std::string& record : records) {
    want += now;
    if (record.starts_with("Rename ")) now = 'B';
    if (record.starts_with("SyncDir ")) now = 'N';
  }
  return want;
}

// Reads the file, edits it and writes it, with the power cut before every call of the write
// and after it.
Status writeCuttingEverywhere(PowerFileSystem& fs, test::CutWatch& watch, const Edit& edit) {
  Manager manager(fs, quietOptions());
  Result<HostsFile> file = manager.Read(kHosts);
  if (!file) return Fail(std::move(file.error()));
  edit.apply(*file);
  watch.Cut("before the write");
  Status written = manager.Write(*file, kBackupDir);
  watch.Cut("after the write");
  return written;
}

TEST(PowerCutTest, EveryCutLeavesTheOldFileOrTheNewOne) {
  struct File {
    const char* name;
    std::string prefix;
    std::string postfix;
  };
  const File files[] = {
      {"small", "127.0.0.1 localhost\n", "192.168.1.1\trouter\n"},
      // Each of prefix and postfix takes three pieces of a copy.
      {"long", blocklist(5000, "tracker.example"), blocklist(5000, "other.example")},
  };
  for (const File& f : files) {
    for (const Edit& edit : edits()) {
      SCOPED_TRACE(std::string(f.name) + ", " + edit.name);
      const std::string before = f.prefix + kStart + "\n" + kBlockBefore + kEnd + "\n" + f.postfix;
      const std::string after = f.prefix + edit.block + f.postfix;
      PowerFileSystem fs;
      fs.SetFile(kHosts, before, kMode, kOwner, kAttributes);
      test::CutWatch watch(fs, kHosts, {before, kMode, kOwner, kAttributes},
                           {after, kMode, kOwner, kAttributes}, nameOf);
      Status written = writeCuttingEverywhere(fs, watch, edit);
      ASSERT_TRUE(written.has_value()) << written.error().message();
      ASSERT_EQ(fs.Live(kHosts), after);

      EXPECT_EQ(watch.bad(), 0u) << watch.firstBad();
      EXPECT_EQ(watch.verdicts(), renameThenFlush(watch.records()));
      // The temporary file and the backup may outlive a cut; nothing else appears.
      EXPECT_EQ(watch.leftovers(), (std::set<std::string>{"BK", "TMP"}));
      std::printf("%s, %s: %zu cuts, %zu states of the hosts file, %.0f of the disk\n", f.name,
                  edit.name, watch.verdicts().size(), watch.states(), watch.diskStates());
    }
  }
}

// A write that fails leaves the old file through every cut; one whose directory flush fails
// has renamed the new file already, and says so: either file may come back then.
TEST(PowerCutTest, EveryCutOfAFailedWrite) {
  struct Case {
    const char* name;
    std::vector<FakeOp> fail;  // entry i fails call i + 1 of its operation
    std::string error;
  };
  const Case cases[] = {
      {"backup", {FakeOp::kWriteFile}, "creating backup: writing backup file "},
      {"temporary file", {FakeOp::kTempCopy}, "writing temp file: boom"},
      {"its flush", {FakeOp::kTempSync}, "syncing temp file: boom"},
      {"both renames",
       {FakeOp::kRename, FakeOp::kRename},
       "renaming temp file to hosts file: boom"},
      {"directory flush", {FakeOp::kSyncDir}, "syncing hosts file directory: boom"},
  };
  const std::string before = "p\n" + kStart + "\n" + kBlockBefore + kEnd + "\ns\n";
  const Edit edit = edits()[1];
  const std::string after = "p\n" + edit.block + "s\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PowerFileSystem fs;
    fs.SetFile(kHosts, before, kMode, kOwner, kAttributes);
    for (size_t i = 0; i < c.fail.size(); ++i) {
      fs.FailOn(c.fail[i], Error("boom"), static_cast<int>(i + 1));
    }
    test::CutWatch watch(fs, kHosts, {before, kMode, kOwner, kAttributes},
                         {after, kMode, kOwner, kAttributes}, nameOf);
    Status written = writeCuttingEverywhere(fs, watch, edit);
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().message().starts_with(c.error)) << written.error().message();
    EXPECT_EQ(watch.bad(), 0u) << watch.firstBad();
    // The flush that failed made nothing certain.
    std::string want = c.fail[0] == FakeOp::kSyncDir ? renameThenFlush(watch.records())
                                                     : std::string(watch.records().size(), 'O');
    std::replace(want.begin(), want.end(), 'N', 'B');
    EXPECT_EQ(watch.verdicts(), want);
  }
}

// The cuts find what a flush that does not happen would lose: the new file's bytes and mode
// once it is renamed, or after the success the rename itself.
TEST(PowerCutTest, FindsTheLossOfAMissingFlush) {
  const std::string before = "p\n" + kStart + "\n" + kBlockBefore + kEnd + "\n";
  const Edit edit = edits()[0];
  const std::string after = "p\n" + edit.block;
  for (FakeOp flush : {FakeOp::kTempSync, FakeOp::kSyncDir}) {
    SCOPED_TRACE(flush == FakeOp::kTempSync ? "file" : "directory");
    PowerFileSystem fs;
    fs.SetFile(kHosts, before, kMode, kOwner, kAttributes);
    fs.IgnoreFlushes(flush);
    test::CutWatch watch(fs, kHosts, {before, kMode, kOwner, kAttributes},
                         {after, kMode, kOwner, kAttributes}, nameOf);
    ASSERT_TRUE(writeCuttingEverywhere(fs, watch, edit).has_value());
    if (flush == FakeOp::kTempSync) {
      // Every write lost, the mode and owner too: the empty file of a new name.
      EXPECT_EQ(watch.firstBad(), "before SyncDir /h: 0 bytes, mode 100600, owner 0:0");
      EXPECT_GT(watch.bad(), 1u);
    } else {
      EXPECT_EQ(watch.bad(), 0u) << watch.firstBad();
      EXPECT_EQ(watch.verdicts().back(), 'B');
    }
  }
}

// A mount point is overwritten in place, so a cut in the middle of that can tear it; the
// backup was made to last before, and holds the old text whole in every state that can come
// back then. Without that flush it could be lost with the hosts file.
TEST(PowerCutTest, AMountPointTornByACutHasItsBackupWhole) {
  const std::string prefix = blocklist(3000, "tracker.example");
  const std::string postfix = blocklist(3000, "other.example");
  const std::string before = prefix + kStart + "\n" + kBlockBefore + kEnd + "\n" + postfix;
  const Edit edit = edits()[0];
  const std::string after = prefix + edit.block + postfix;
  for (bool flushed : {true, false}) {
    SCOPED_TRACE(flushed ? "backup flushed" : "backup flush ignored");
    PowerFileSystem fs;
    fs.SetFile(kHosts, before, kMode, kOwner, kAttributes);
    fs.SetMountPoint(kHosts);
    if (!flushed) fs.IgnoreFlushes(FakeOp::kSyncFile);
    std::string backup;
    size_t torn = 0;
    size_t lost = 0;
    fs.OnEachCall([&](const std::string& record) {
      if (record.starts_with("WriteFile ")) {
        backup = record.substr(10, record.rfind(' ') - 10);
      }
      bool whole = true;
      fs.ForEachCutState(kHosts, [&](const test::CutState& state) {
        whole = whole && state.file && (state.file->bytes == before || state.file->bytes == after);
      });
      if (whole) return;
      ++torn;
      fs.ForEachCutState(backup, [&](const test::CutState& state) {
        if (!state.file || state.file->bytes != before) ++lost;
      });
    });
    Manager manager(fs, quietOptions());
    Result<HostsFile> file = manager.Read(kHosts);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    edit.apply(*file);
    Status written = manager.Write(*file, kBackupDir);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(fs.Live(kHosts), after);
    EXPECT_GT(torn, 0u);
    if (flushed) {
      EXPECT_EQ(lost, 0u);
    } else {
      EXPECT_GT(lost, 0u);
    }
  }
}

}  // namespace
}  // namespace tavik
