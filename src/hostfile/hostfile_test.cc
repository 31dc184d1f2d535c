#include "hostfile/hostfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <new>
#include <ranges>
#include <regex>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/stale_age.h"
#include "testing/fake_filesystem.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

using test::FakeFileSystem;
using test::FakeOp;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

const std::string kStart(kStartMarker);
const std::string kEnd(kEndMarker);

// std::regex, because GoogleTest's own regular expressions on Windows lack classes and counts.
bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

std::string escapeRegex(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)");
}

ManagerOptions recordingOptions(std::vector<std::chrono::milliseconds>* sleeps) {
  return ManagerOptions{[sleeps](std::chrono::milliseconds d) { sleeps->push_back(d); },
                        [] { return std::string("20240131"); },
                        [] { return std::chrono::system_clock::now(); }};
}

// Files read and split in pieces as small as one byte, so that every line and marker text
// also lies across the edge of a read.
TEST(ManagerReadTest, SplitsLines) {
  struct Case {
    const char* bytes;
    Lines want;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n\n", {"a", "", ""}},  // only the piece after the last LF goes
      {"a\r\nb\r\r\n", {"a", "b"}},
      {"a\rb\r\n", {"a\rb"}},  // a CR inside a line stays
      {"a\n\r", {"a", ""}},
  };
  for (size_t piece : {0, 1, 3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "bytes " << c.bytes << ", pieces of " << piece);
      FakeFileSystem fs;
      fs.SetFile("/h/hosts", c.bytes);
      fs.SetPieceSize(piece);
      Manager manager(fs);
      Result<HostsFile> file = manager.Read("/h/hosts");
      ASSERT_TRUE(file.has_value()) << file.error().message();
      EXPECT_EQ(file->OriginalContent, c.want);
      EXPECT_EQ(file->PrefixContent, c.want);
      EXPECT_EQ(file->Path, "/h/hosts");
      EXPECT_FALSE(file->HasManagedBlock);
    }
  }
}

TEST(ManagerReadTest, SplitsAroundTheBlock) {
  FakeFileSystem fs;
  fs.SetFile("/h/hosts", "p\r\n" + kStart + "\r\n1.1.1.1\ta\r\n" + kEnd + "\r\ns\r\n");
  Manager manager(fs);
  Result<HostsFile> file = manager.Read("/h/hosts");
  ASSERT_TRUE(file.has_value()) << file.error().message();
  // The file is looked at once, and of its lines only the block is read.
  EXPECT_EQ(fs.calls(),
            (std::vector<std::string>{"FinalPath /h/hosts", "Identify /h/hosts", "Open /h/hosts",
                                      "Scan /h/hosts", "Read /h/hosts 37 11"}));
  EXPECT_EQ(file->OriginalContent, (Lines{"p", kStart, "1.1.1.1\ta", kEnd, "s"}));
  EXPECT_EQ(file->PrefixContent, Lines{"p"});
  EXPECT_THAT(file->ManagedContent, ElementsAre("1.1.1.1\ta"));
  EXPECT_EQ(file->PostfixContent, Lines{"s"});
  EXPECT_TRUE(file->HasManagedBlock);
}

TEST(ManagerReadTest, Errors) {
  struct Case {
    const char* name;
    FakeOp op;
    std::string want;
  };
  const Case cases[] = {
      {"link", FakeOp::kFinalPath, "reading hosts file /h/hosts: boom"},
      {"open", FakeOp::kOpen, "reading hosts file /h/hosts: boom"},
      {"scan", FakeOp::kSourceScan, "reading hosts file /h/hosts: boom"},
      {"block", FakeOp::kSourceRead, "reading hosts file /h/hosts: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fs;
    fs.SetFile("/h/hosts", "p\n" + kStart + "\nx\n" + kEnd + "\n");
    fs.FailOn(c.op, Error("boom", ErrorKind::kPermission), 1);
    Manager manager(fs);
    Result<HostsFile> file = manager.Read("/h/hosts");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().message(), c.want);
    EXPECT_TRUE(file.error().Is(ErrorKind::kPermission));
  }

  // A corrupt block reaches the caller as it is, without a phrase in front.
  FakeFileSystem fs;
  Manager manager(fs);
  fs.SetFile("/h/hosts", "a\n" + kEnd + "\n");
  Result<HostsFile> file = manager.Read("/h/hosts");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message(),
            "managed block is corrupt: end marker found at line 2 but no start marker");
  EXPECT_EQ(file.error().cause(), nullptr);

  // Anything but a regular file is refused before a byte of it is read.
  fs.SetFile("/h/hosts", "", 0010600);
  file = manager.Read("/h/hosts");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message(), "reading hosts file /h/hosts: not a regular file (FIFO)");
}

// Temporary files of killed runs are cleared from beside the hosts file once they are older
// than a lock of such a run would be; nothing else is touched.
TEST(ManagerStaleTempsTest, RemovesOnlyOldTemporaryFilesOfOurs) {
  FakeFileSystem fs;
  const auto now = std::chrono::system_clock::now();
  const auto old = now - kStaleAge - std::chrono::seconds(1);
  auto in = [](const char* dir, const char* name) { return JoinPath(dir, name); };
  fs.SetFile("/h/hosts", "p\n");
  fs.SetFile(in("/h", ".tavik-tmp-12"), "", kModeRegular | 0600, old);
  fs.SetFile(in("/h", ".tavik-tmp-13"), "", kModeRegular | 0600, now - kStaleAge);
  fs.SetFile(in("/h", ".tavik-tmp-14x"), "", kModeRegular | 0600, old);
  fs.SetFile(in("/h", ".tavik-tmp-"), "", kModeRegular | 0600, old);
  fs.SetFile(in("/h", ".tavik-tmp-15"), "", kModeDir | 0700, old);
  fs.SetFile(in("/h", "hosts.bak.20240131-abcd"), "", kModeRegular | 0600, old);
  fs.SetFile(in("/other", ".tavik-tmp-16"), "", kModeRegular | 0600, old);
  std::vector<std::chrono::milliseconds> sleeps;
  ManagerOptions options = recordingOptions(&sleeps);
  options.now = [now] { return now; };
  Manager manager(fs, options);
  manager.RemoveStaleTemps("/h/hosts");
  std::vector<std::string> left;
  for (const auto& [path, _] : fs.files()) left.push_back(path);
  EXPECT_THAT(left, UnorderedElementsAre(in("/h", ".tavik-tmp-"), in("/h", ".tavik-tmp-13"),
                                         in("/h", ".tavik-tmp-14x"), in("/h", ".tavik-tmp-15"),
                                         "/h/hosts", in("/h", "hosts.bak.20240131-abcd"),
                                         in("/other", ".tavik-tmp-16")));
}

class ManagerWriteTest : public testing::Test {
 protected:
  const std::string kHosts = "/h/hosts";
  const std::string kBackupDir = "/b";
  const std::string kPrefix = "127.0.0.1 localhost\n";
  const std::string kPostfix = "192.168.1.1\trouter\n";
  const std::string kOriginal = kPrefix + kStart + "\n1.1.1.1\told.test\n" + kEnd + "\n" + kPostfix;
  const std::string kUpdated =
      kPrefix + kStart + "\n1.1.1.1\told.test\n2.2.2.2\tnew.test\n" + kEnd + "\n" + kPostfix;

  FakeFileSystem fs_;
  std::vector<std::chrono::milliseconds> sleeps_;
  Manager manager_{fs_, recordingOptions(&sleeps_)};
  size_t callsBeforeWrite_ = 0;

  HostsFile readHosts(const std::string& bytes) {
    fs_.SetFile(kHosts, bytes, kModeRegular | 0644);
    fs_.SetOwner(kHosts, "1234:5678");
    fs_.SetAttribute(kHosts, "system.posix_acl_access", "u:1234:rw");
    Result<HostsFile> file = manager_.Read(kHosts);
    EXPECT_TRUE(file.has_value());
    callsBeforeWrite_ = fs_.calls().size();
    return *file;
  }
  HostsFile readAndAdd(const std::string& bytes) {
    HostsFile file = readHosts(bytes);
    file.ManagedContent = AddEntries(file.ManagedContent, {{"2.2.2.2", "new.test"}});
    return file;
  }
  std::vector<std::string> writeCalls() const {
    return {fs_.calls().begin() + static_cast<long>(callsBeforeWrite_), fs_.calls().end()};
  }
  std::string tempPath() const { return JoinPath("/h", ".tavik-tmp-1"); }
  // The backup path as the write recorded it ("WriteFile <path> 600").
  std::string backupPath() const {
    for (const std::string& call : writeCalls()) {
      if (call.starts_with("WriteFile ")) return call.substr(10, call.size() - 14);
    }
    return "";
  }
  // Replaces the words HOSTS, TMP and BK in call records.
  std::vector<std::string> expand(const std::vector<std::string>& calls) const {
    std::vector<std::string> out;
    for (std::string call : calls) {
      for (auto [word, value] : {std::pair<std::string, std::string>{"HOSTS", kHosts},
                                 {"TMP", tempPath()},
                                 {"BK", backupPath()}}) {
        for (size_t at; (at = call.find(word)) != std::string::npos;) {
          call.replace(at, word.size(), value);
        }
      }
      out.push_back(call);
    }
    return out;
  }
};

// Nothing is asked of the file system but the lines of the block, to compare them.
TEST_F(ManagerWriteTest, UnchangedFileTouchesNothing) {
  HostsFile file = readHosts(kOriginal);
  ASSERT_TRUE(manager_.Write(file, kBackupDir).has_value());
  file.ManagedContent = RemoveByHostname(file.ManagedContent, {"absent.test"});
  ASSERT_TRUE(manager_.Write(file, kBackupDir).has_value());
  EXPECT_THAT(writeCalls(), ElementsAre("Read /h/hosts 20 81", "Read /h/hosts 20 81"));
  EXPECT_EQ(fs_.Find(kHosts)->bytes(), kOriginal);
}

TEST_F(ManagerWriteTest, EachStep) {
  struct Cue {
    FakeOp op;
    int nth;
    std::string message;
  };
  struct Case {
    const char* name;
    std::vector<Cue> cues;
    std::string want;  // empty: success
    std::vector<std::string> calls;
    std::vector<std::string> leftovers;  // files besides the hosts file
    bool replaced = false;  // a failure after the rename: the hosts file is the new one
  };
  const std::string prefixCopy = "Copy TMP HOSTS 0 " + std::to_string(kPrefix.size());
  const std::string postfixCopy = "Copy TMP HOSTS " +
                                  std::to_string(kOriginal.size() - kPostfix.size()) + " " +
                                  std::to_string(kPostfix.size());
  // Up to and including the call of the step named, of the successful write.
  const std::vector<std::string> success = {"Read HOSTS 20 81",   "Stat HOSTS",
                                            "Open HOSTS",         "WriteFile BK 600",
                                            "Close HOSTS",        "CreateTemp /h .tavik-tmp-*",
                                            prefixCopy,           "Write TMP",
                                            postfixCopy,          "CopyOwner HOSTS TMP",
                                            "Chmod TMP 100644",   "CopyAttributes HOSTS TMP",
                                            "Sync TMP",           "Close TMP",
                                            "Identify HOSTS",     "AllowReplace HOSTS",
                                            "IsMountPoint HOSTS", "Rename TMP HOSTS",
                                            "SyncDir /h",         "Remove BK",
                                            "Close HOSTS"};
  auto upTo = [&](const std::string& last, std::vector<std::string> tail) {
    auto end = std::find(success.begin(), success.end(), last);
    std::vector<std::string> all(success.begin(), end + 1);
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const std::vector<std::string> cleanup = {"Close TMP", "Remove TMP", "Remove BK"};
  const std::vector<Case> cases = {
      {"success", {}, "", success, {}},
      {"stat",
       {{FakeOp::kStat, 1, "stat: boom"}},
       "checking hosts file permissions: stat: boom",
       upTo("Stat HOSTS", {}),
       {}},
      {"backup open",
       {{FakeOp::kOpen, 1, "open: boom"}},
       "creating backup: reading hosts file for backup: open: boom",
       upTo("Open HOSTS", {}),
       {}},
      // A backup that could not be written is not left to look like one.
      {"backup write",
       {{FakeOp::kWriteFile, 1, "write: boom"}},
       "creating backup: writing backup file BK: write: boom",
       upTo("Close HOSTS", {"Remove BK"}),
       {}},
      {"create temp",
       {{FakeOp::kCreateTemp, 1, "open: boom"}},
       "creating temp file: open: boom",
       upTo("CreateTemp /h .tavik-tmp-*", {"Remove BK"}),
       {}},
      {"copy",
       {{FakeOp::kTempCopy, 1, "copy: boom"}},
       "writing temp file: copy: boom",
       upTo(prefixCopy, cleanup),
       {}},
      {"temp write",
       {{FakeOp::kTempWrite, 1, "write: boom"}},
       "writing temp file: write: boom",
       upTo("Write TMP", cleanup),
       {}},
      {"owner",
       {{FakeOp::kCopyOwner, 1, "chown: boom"}},
       "setting temp file owner: chown: boom",
       upTo("CopyOwner HOSTS TMP", cleanup),
       {}},
      {"chmod",
       {{FakeOp::kChmod, 1, "chmod: boom"}},
       "setting temp file permissions: chmod: boom",
       upTo("Chmod TMP 100644", cleanup),
       {}},
      // An attribute that cannot be set would leave a file that others may use otherwise.
      {"attributes",
       {{FakeOp::kCopyAttributes, 1,
         "setxattr " + JoinPath("/h", ".tavik-tmp-1") + " system.posix_acl_access: boom"}},
       "setting temp file attributes: setxattr TMP system.posix_acl_access: boom",
       upTo("CopyAttributes HOSTS TMP", cleanup),
       {}},
      {"sync",
       {{FakeOp::kTempSync, 1, "sync: boom"}},
       "syncing temp file: sync: boom",
       upTo("Close TMP", {"Remove TMP", "Remove BK"}),
       {}},
      {"close is ignored", {{FakeOp::kTempClose, 1, "close: boom"}}, "", success, {}},
      {"identity",
       {{FakeOp::kIdentify, 1, "stat: boom"}},
       "checking hosts file HOSTS: stat: boom",
       upTo("Identify HOSTS", {"Remove TMP", "Remove BK"}),
       {}},
      // Where the system cannot tell, the rename is tried, as on any other file.
      {"mount point unknown", {{FakeOp::kIsMountPoint, 1, "stat: boom"}}, "", success, {}},
      {"second rename succeeds",
       {{FakeOp::kRename, 1, "rename: busy"}},
       "",
       upTo("Rename TMP HOSTS", {"Rename TMP HOSTS", "SyncDir /h", "Remove BK", "Close HOSTS"}),
       {}},
      {"both renames fail, second error wins",
       {{FakeOp::kRename, 1, "rename: first"}, {FakeOp::kRename, 2, "rename: second"}},
       "renaming temp file to hosts file: rename: second",
       upTo("Rename TMP HOSTS", {"Rename TMP HOSTS", "Remove TMP", "Remove BK"}),
       {}},
      // The new file is in place but may not survive a power cut: the user is told.
      {"directory flush",
       {{FakeOp::kSyncDir, 1, "sync: boom"}},
       "syncing hosts file directory: sync: boom",
       upTo("SyncDir /h", {"Remove BK"}),
       {},
       true},
      // Clean-up errors are never reported; the backup removal still runs.
      {"temp removal fails in clean-up",
       {{FakeOp::kChmod, 1, "chmod: boom"}, {FakeOp::kRemove, 1, "remove: boom"}},
       "setting temp file permissions: chmod: boom",
       upTo("Chmod TMP 100644", cleanup),
       {"TMP"}},
      {"backup removal fails after success",
       {{FakeOp::kRemove, 1, "remove: boom"}},
       "",
       success,
       {"BK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_ = FakeFileSystem();
    sleeps_.clear();
    HostsFile file = readAndAdd(kOriginal);
    for (const Cue& cue : c.cues) {
      fs_.FailOn(cue.op, Error(cue.message, ErrorKind::kPermission), cue.nth);
    }
    Status status = manager_.Write(file, kBackupDir);

    EXPECT_EQ(writeCalls(), expand(c.calls));
    if (!backupPath().empty()) {
      EXPECT_TRUE(matches(backupPath(),
                          escapeRegex(JoinPath(kBackupDir, "hosts.bak.20240131-")) + "[0-9a-f]{4}"))
          << backupPath();
    }
    if (c.want.empty()) {
      EXPECT_TRUE(status.has_value()) << status.error().message();
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error().message(), expand({c.want})[0]);
      EXPECT_TRUE(status.error().Is(ErrorKind::kPermission));
    }
    const FakeFileSystem::File* hosts = fs_.Find(kHosts);
    if (c.want.empty() || c.replaced) {
      EXPECT_EQ(hosts->bytes(), kUpdated);
      EXPECT_EQ(hosts->mode, kModeRegular | 0644);
      EXPECT_EQ(hosts->owner, "1234:5678");
      EXPECT_THAT(hosts->attributes, ElementsAre(std::pair<const std::string, std::string>(
                                         "system.posix_acl_access", "u:1234:rw")));
    } else {
      EXPECT_EQ(hosts->bytes(), kOriginal);
    }
    std::vector<std::string> files;
    for (const auto& [path, _] : fs_.files()) {
      if (path != kHosts) files.push_back(path);
    }
    EXPECT_EQ(files, expand(c.leftovers));
    int renames = 0;
    for (const std::string& call : writeCalls()) renames += call.starts_with("Rename ") ? 1 : 0;
    EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>(renames == 2 ? 1 : 0,
                                                              std::chrono::milliseconds(200)));
  }
}

// An allocation that fails inside any step unwinds through the write's clean-up: the
// temporary file is closed and then removed, and the backup removed, as on an orderly
// failure; the hosts file is the old one, or the new one once renamed.
TEST_F(ManagerWriteTest, AnExceptionAtAnyStepRemovesWhatTheWriteMade) {
  const std::pair<FakeOp, const char*> steps[] = {{FakeOp::kWriteFile, "backup"},
                                                  {FakeOp::kCreateTemp, "create temp"},
                                                  {FakeOp::kTempCopy, "copy"},
                                                  {FakeOp::kTempWrite, "write"},
                                                  {FakeOp::kCopyOwner, "owner"},
                                                  {FakeOp::kChmod, "mode"},
                                                  {FakeOp::kCopyAttributes, "attributes"},
                                                  {FakeOp::kTempSync, "sync"},
                                                  {FakeOp::kTempClose, "close"},
                                                  {FakeOp::kRename, "rename"},
                                                  {FakeOp::kSyncDir, "directory flush"}};
  for (auto [step, name] : steps) {
    SCOPED_TRACE(name);
    fs_ = FakeFileSystem();
    HostsFile file = readAndAdd(kOriginal);
    fs_.ThrowOn(step, 1);
    EXPECT_THROW((void)manager_.Write(file, kBackupDir), std::bad_alloc);
    std::vector<std::string> others;
    for (const auto& [path, _] : fs_.files()) {
      if (path != kHosts) others.push_back(path);
    }
    EXPECT_THAT(others, ElementsAre());
    EXPECT_EQ(fs_.Find(kHosts)->bytes(), step == FakeOp::kSyncDir ? kUpdated : kOriginal);
    // A handle still open when its file is removed would keep the file on Windows.
    const std::vector<std::string> calls = writeCalls();
    auto removed = std::find(calls.begin(), calls.end(), "Remove " + tempPath());
    if (removed != calls.end()) {
      EXPECT_TRUE(std::find(calls.begin(), removed, "Close " + tempPath()) != removed ||
                  std::find(calls.begin(), removed, "Drop " + tempPath()) != removed);
    }
  }
}

// Lines that ended in CR, and a last line without LF, are written line by line; the rest of
// the file is copied as it lies.
TEST_F(ManagerWriteTest, LinesEndedByCRAreRewritten) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::vector<std::string> copies;
  };
  const std::string block = kStart + "\n1.1.1.1\told.test\n" + kEnd + "\n";
  const std::string added = kStart + "\n1.1.1.1\told.test\n2.2.2.2\tnew.test\n" + kEnd + "\n";
  const std::vector<Case> cases = {
      {"CR LF everywhere", "p\r\n" + block + "s\r\n", "p\n" + added + "s\n", {}},
      {"CR LF in the postfix only",
       "p\n" + block + "s\r\n",
       "p\n" + added + "s\n",
       {"Copy TMP HOSTS 0 2"}},
      {"CR in the block only",
       "p\n" + kStart + "\r\n1.1.1.1\told.test\n" + kEnd + "\n" + "s\n",
       "p\n" + added + "s\n",
       {"Copy TMP HOSTS 0 2", "Copy TMP HOSTS 84 2"}},
      {"no block, no final LF",
       "p\nq",
       "p\nq\n" + kStart + "\n2.2.2.2\tnew.test\n" + kEnd + "\n",
       {"Copy TMP HOSTS 0 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_ = FakeFileSystem();
    fs_.SetPieceSize(2);
    HostsFile file = readAndAdd(c.before);
    ASSERT_TRUE(manager_.Write(file, kBackupDir).has_value());
    EXPECT_EQ(fs_.Find(kHosts)->bytes(), c.after);
    std::vector<std::string> copies;
    for (const std::string& call : writeCalls()) {
      if (call.starts_with("Copy ")) copies.push_back(call);
    }
    EXPECT_EQ(copies, expand(c.copies));
  }
}

// The backup holds the bytes on disk when the write starts, not the lines that were read.
TEST_F(ManagerWriteTest, BackupHoldsTheBytesOnDisk) {
  HostsFile file = readAndAdd(kOriginal);
  fs_.SetFile(kHosts, "edited meanwhile\r\n", kModeRegular | 0444);
  file.Identity.reset();  // as a file put together by hand: no check
  fs_.FailOn(FakeOp::kRemove, Error("remove: boom"), 1);  // keeps the backup to look at
  ASSERT_TRUE(manager_.Write(file, kBackupDir).has_value());
  const FakeFileSystem::File* backup = fs_.Find(backupPath());
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(backup->bytes(), "edited meanwhile\r\n");
  EXPECT_EQ(backup->mode, 0600u);
  EXPECT_EQ(fs_.Find(kHosts)->bytes(), kUpdated);
  EXPECT_EQ(fs_.Find(kHosts)->mode, kModeRegular | 0444);  // the temp file got the mode
}

// Another program that writes the file between Read and the rename, at any moment, makes
// the write replace nothing: the file is as that program left it, never a mix of its text
// and the copy of the old one, and the temporary file and backup are gone.
TEST_F(ManagerWriteTest, FileChangedMeanwhileIsLeftAsTheOtherProgramLeftIt) {
  const std::string other = "10.9.9.9\tinserted.test\n" + kOriginal;
  const std::string changed =
      "hosts file /h/hosts was changed by another program while it was "
      "being edited";
  const std::string shrank =
      "writing temp file: read /h/hosts: the file shrank while it was being read";
  struct Case {
    const char* name;
    FakeOp op;  // the change comes as the first call of it begins
    std::function<void(FakeFileSystem&)> change;
    std::string want;  // the file afterwards
    std::string message;
  };
  auto rewrite = [&](std::string bytes) {
    return [bytes, this](FakeFileSystem& fs) { fs.Rewrite(kHosts, bytes); };
  };
  const std::vector<Case> cases = {
      {"rewritten in place before the write", FakeOp::kStat, rewrite(other), other, changed},
      {"a line inserted during the copy", FakeOp::kTempWrite, rewrite(other), other, changed},
      {"a line appended before the flush", FakeOp::kTempSync,
       rewrite(kOriginal + "10.9.9.9\tappended.test\n"), kOriginal + "10.9.9.9\tappended.test\n",
       changed},
      {"replaced by another file", FakeOp::kTempClose,
       [&](FakeFileSystem& fs) { fs.SetFile(kHosts, kOriginal); }, kOriginal, changed},
      {"cut short during the copy", FakeOp::kTempCopy,
       [&](FakeFileSystem& fs) { fs.Truncate(kHosts, 10); }, kOriginal.substr(0, 10), shrank},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_ = FakeFileSystem();
    HostsFile file = readAndAdd(kOriginal);
    fs_.OnCall(c.op, 1, [&] { c.change(fs_); });
    Status status = manager_.Write(file, kBackupDir);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), c.message);
    EXPECT_TRUE(status.error().Is(ErrorKind::kChanged));
    EXPECT_EQ(fs_.Find(kHosts)->bytes(), c.want);
    EXPECT_EQ(fs_.files().size(), 1u);
    for (const std::string& call : writeCalls()) EXPECT_FALSE(call.starts_with("Rename "));
  }
}

// A hosts file that is a mount point (a single file bind-mounted over it, as in a
// container) is written in place, whether the system says it is one or only the rename's
// refusal tells: from the flushed temporary file, which goes only after that.
TEST_F(ManagerWriteTest, MountPointIsWrittenInPlace) {
  struct Case {
    const char* name;
    bool known;  // IsMountPoint answers; else it fails and the rename is refused
    std::function<void(HostsFile&)> edit;
    std::string want;
  };
  const std::string grown = kUpdated;
  const std::string shrunk = kPrefix + kPostfix;
  const std::vector<Case> cases = {
      {"grows", true, [](HostsFile& f) { f.ManagedContent.push_back("2.2.2.2\tnew.test"); }, grown},
      {"shrinks", true, [](HostsFile& f) { f.ManagedContent.clear(); }, shrunk},
      {"told by the rename", false,
       [](HostsFile& f) { f.ManagedContent.push_back("2.2.2.2\tnew.test"); }, grown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_ = FakeFileSystem();
    sleeps_.clear();
    HostsFile file = readHosts(kOriginal);
    c.edit(file);
    fs_.SetMountPoint(kHosts);
    if (!c.known) fs_.FailOn(FakeOp::kIsMountPoint, Error("statx: boom"));
    const uint64_t inode = fs_.Find(kHosts)->inode;
    ASSERT_TRUE(manager_.Write(file, kBackupDir).has_value());
    EXPECT_EQ(fs_.Find(kHosts)->bytes(), c.want);
    EXPECT_EQ(fs_.Find(kHosts)->inode, inode);
    EXPECT_EQ(fs_.files().size(), 1u);
    std::vector<std::string> want = {"IsMountPoint HOSTS", "SyncFile BK",         "SyncDir /b",
                                     "Open TMP",           "Overwrite HOSTS TMP", "Close TMP",
                                     "Remove TMP",         "Remove BK",           "Close HOSTS"};
    if (!c.known) want.insert(want.begin() + 1, "Rename TMP HOSTS");
    const std::vector<std::string> calls = writeCalls();
    ASSERT_GE(calls.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<long>(want.size()), calls.end()),
              expand(want));
    EXPECT_TRUE(sleeps_.empty());  // a mount point stays one: no second rename
  }
}

// A hosts file cut short in place between Read and Write is not pieced together from what
// is left: the write fails and the file keeps what the other program left there.
TEST_F(ManagerWriteTest, FileCutShortMeanwhile) {
  HostsFile file = readAndAdd(kOriginal);
  fs_.Truncate(kHosts, kOriginal.size() - 5);
  Status status = manager_.Write(file, kBackupDir);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "writing temp file: read /h/hosts: the file shrank while it was being read");
  EXPECT_EQ(fs_.Find(kHosts)->bytes(), kOriginal.substr(0, kOriginal.size() - 5));
  EXPECT_EQ(fs_.files().size(), 1u);
}

// An in-place write that fails partway (no room left) puts the old text back from the
// backup; when even that fails, the backup is kept and named, as the one whole copy left.
TEST_F(ManagerWriteTest, InPlaceWriteThatFailsPartway) {
  const std::string full = "write /h/hosts: no space left on device";
  for (bool restoreFails : {false, true}) {
    SCOPED_TRACE(restoreFails ? "restoring fails too" : "restored");
    fs_ = FakeFileSystem();
    HostsFile file = readAndAdd(kOriginal);
    fs_.SetMountPoint(kHosts);
    fs_.FailOn(FakeOp::kOverwrite, Error(full, ErrorKind::kPermission), restoreFails ? 0 : 1);
    Status status = manager_.Write(file, kBackupDir);
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().Is(ErrorKind::kPermission));
    std::vector<std::string> left;
    for (const auto& [path, _] : fs_.files()) left.push_back(path);
    if (!restoreFails) {
      EXPECT_EQ(status.error().message(), "writing hosts file in place: " + full);
      EXPECT_EQ(fs_.Find(kHosts)->bytes(), kOriginal);
      EXPECT_THAT(left, ElementsAre(kHosts));
      continue;
    }
    EXPECT_EQ(status.error().message(), "writing hosts file in place: " + full +
                                            "\n  putting its old text back failed too: " + full +
                                            "\n  its old text is kept in " + backupPath());
    ASSERT_NE(fs_.Find(backupPath()), nullptr);
    EXPECT_EQ(fs_.Find(backupPath())->bytes(), kOriginal);
    EXPECT_THAT(left, UnorderedElementsAre(kHosts, backupPath()));
  }
}

// The backup is made to last before a mount point is overwritten, as the one whole copy of
// the old text meanwhile; a flush that fails stops the write before the hosts file is touched.
TEST_F(ManagerWriteTest, InPlaceWriteWhoseBackupCannotBeFlushed) {
  for (FakeOp step : {FakeOp::kSyncFile, FakeOp::kSyncDir}) {
    fs_ = FakeFileSystem();
    HostsFile file = readAndAdd(kOriginal);
    fs_.SetMountPoint(kHosts);
    fs_.FailOn(step, Error("sync: boom"));
    Status status = manager_.Write(file, kBackupDir);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), step == FakeOp::kSyncFile
                                            ? "syncing backup file " + backupPath() + ": sync: boom"
                                            : "syncing backup directory /b: sync: boom");
    EXPECT_EQ(fs_.Find(kHosts)->bytes(), kOriginal);
    EXPECT_EQ(fs_.files().size(), 1u);
  }
}

// A symbolic link stays a link: its target is the file replaced, beside it the temporary
// file.
TEST_F(ManagerWriteTest, EditsTheTargetOfALink) {
  fs_.SetFile("/real/hosts", kOriginal);
  fs_.SetLink(kHosts, "/real/hosts");
  Result<HostsFile> file = manager_.Read(kHosts);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->Target, "/real/hosts");
  file->ManagedContent = AddEntries(file->ManagedContent, {{"2.2.2.2", "new.test"}});
  callsBeforeWrite_ = fs_.calls().size();
  ASSERT_TRUE(manager_.Write(*file, kBackupDir).has_value());
  EXPECT_EQ(fs_.Find("/real/hosts")->bytes(), kUpdated);
  EXPECT_EQ(fs_.Find(kHosts), nullptr);  // still the link
  EXPECT_EQ(fs_.FinalPath(kHosts).value_or(""), "/real/hosts");
  const std::vector<std::string> calls = writeCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "Rename " + JoinPath("/real", ".tavik-tmp-1") + " /real/hosts"),
            calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SyncDir /real"), calls.end());
}

TEST_F(ManagerWriteTest, RefusesALineBreakInsideALine) {
  HostsFile file = readHosts(kOriginal);
  file.ManagedContent = AddEntries(file.ManagedContent, {{"2.2.2.2", "x\n" + kEnd}});
  Status status = manager_.Write(file, kBackupDir);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "refusing to write hosts file: line 4 contains a line feed");
  for (const std::string& call : writeCalls()) EXPECT_TRUE(call.starts_with("Read ")) << call;

  // Lines put together by hand, outside the block, are searched too.
  HostsFile handMade;
  handMade.Path = kHosts;
  handMade.ManagedContent = {"1.1.1.1\ta"};
  handMade.PostfixContent = Lines{"s", "x\ny"};
  status = manager_.Write(handMade, kBackupDir);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "refusing to write hosts file: line 5 contains a line feed");
  for (const std::string& call : writeCalls()) EXPECT_TRUE(call.starts_with("Read ")) << call;
}

// Each write backs the file up under its own name, caught here while the write runs.
TEST(ManagerBackupTest, NamesDifferOnlyInTheHexDigits) {
  FakeFileSystem fs;
  Manager manager(fs);
  std::vector<std::string> backups;
  std::vector<std::string> contents;
  for (int write = 0; write < 2; ++write) {
    fs.SetFile("/h/hosts", "x\n");
    Result<HostsFile> file = manager.Read("/h/hosts");
    ASSERT_TRUE(file.has_value());
    file->ManagedContent = {"1.1.1.1\ta.test"};
    fs.OnCall(FakeOp::kCreateTemp, 1, [&] {
      auto call = std::ranges::find_if(fs.calls() | std::views::reverse, [](const auto& c) {
        return c.starts_with("WriteFile ");  // "WriteFile <path> 600"
      });
      ASSERT_NE(call, std::ranges::rend(fs.calls()));
      backups.push_back(call->substr(10, call->size() - 14));
      contents.push_back(fs.Find(backups.back())->bytes());
    });
    ASSERT_TRUE(manager.Write(*file, "/b").has_value());
  }
  ASSERT_EQ(backups.size(), 2u);
  const std::string dir = JoinPath("/b", "");
  ASSERT_TRUE(backups[0].starts_with(dir) && backups[1].starts_with(dir));
  std::string a = backups[0].substr(dir.size());
  std::string b = backups[1].substr(dir.size());
  EXPECT_TRUE(matches(a, R"(hosts\.bak\.20[0-9]{6}-[0-9a-f]{4})")) << a;
  EXPECT_EQ(a.substr(0, a.size() - 4), b.substr(0, b.size() - 4));
  EXPECT_EQ(contents[0], "x\n");
}

// The real file system, end to end: read, edit, write, and the bytes on disk after.
class OSManagerTest : public testing::Test {
 protected:
  test::ScopedTempDir dir_;
  std::string hosts_ = dir_.File("hosts");
  std::string backupDir_ = dir_.File("bin");
  OSFileSystem fs_;
  Manager manager_{fs_};

  void SetUp() override { std::filesystem::create_directory(backupDir_); }

  // Everything in the scratch directory except the hosts file and the backup directory.
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> out;
    for (const auto& dir : {dir_.path(), backupDir_}) {
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name != "hosts" && name != "bin") out.push_back(name);
      }
    }
    return out;
  }
};

TEST_F(OSManagerTest, RewritesBytes) {
  const std::string block = kStart + "\n1.1.1.1\ta.test\n" + kEnd + "\n";
  const std::string added = kStart + "\n1.1.1.1\ta.test\n2.2.2.2\tb.test\n" + kEnd + "\n";
  const std::string bigLine(1 << 20, 'z');
  const std::string odd = std::string("\xEF\xBB\xBF# hosts\nx\0y\n\xFF\xFE bad\n", 22) + bigLine;
  std::string crlfLines, lfLines;
  for (int i = 0; i < 150000; ++i) {
    crlfLines += "0.0.0.0 ads" + std::to_string(i) + ".example\r\n";
    lfLines += "0.0.0.0 ads" + std::to_string(i) + ".example\n";
  }
  auto add = [](HostsFile& f) {
    f.ManagedContent = AddEntries(f.ManagedContent, {{"2.2.2.2", "b.test"}});
  };
  auto none = [](HostsFile&) {};
  struct Case {
    const char* name;
    std::string before;
    std::function<void(HostsFile&)> edit;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"CR LF untouched when nothing changes",
       "p\r\n" + kStart + "\r\n1.1.1.1\ta.test\r\n" + kEnd + "\r\n", none,
       "p\r\n" + kStart + "\r\n1.1.1.1\ta.test\r\n" + kEnd + "\r\n"},
      {"CR LF becomes LF everywhere",
       "p\r\n" + kStart + "\r\n1.1.1.1\ta.test\r\n" + kEnd + "\r\ns\r\n", add,
       "p\n" + added + "s\n"},
      {"final LF added", "p", add, "p\n" + kStart + "\n2.2.2.2\tb.test\n" + kEnd + "\n"},
      {"blank lines kept", "p\n\n\n", add,
       "p\n\n\n" + kStart + "\n2.2.2.2\tb.test\n" + kEnd + "\n"},
      {"empty file gets the block alone", "", add, kStart + "\n2.2.2.2\tb.test\n" + kEnd + "\n"},
      {"odd bytes outside the block pass through", odd + "\n" + block + "\xC3\x28\n", add,
       odd + "\n" + added + "\xC3\x28\n"},
      {"legacy markers rewritten without an edit",
       "# Hostwarden <<-> START CONFIG\n1.1.1.1\ta.test\n# Hostwarden <->> END CONFIG\n", none,
       block},
      {"empty block loses its markers", "p\n" + kStart + "\n" + kEnd + "\n", none, "p\n"},
      // Lines ending in LF are written straight from the text read, the others are rebuilt.
      {"mixed line ends around a block in the middle", "a\nb\r\nc\n" + block + "d\re\r\r\nf\ng",
       add, "a\nb\nc\n" + added + "d\re\nf\ng\n"},
      {"CR LF text larger than the write buffer", crlfLines + block + crlfLines, add,
       lfLines + added + lfLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteTestFile(hosts_, c.before);
    Result<HostsFile> file = manager_.Read(hosts_);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    c.edit(*file);
    Status status = manager_.Write(*file, backupDir_);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_TRUE(test::ReadTestFile(hosts_) == c.after);  // no megabyte diff on failure
    EXPECT_THAT(strayFiles(), IsEmpty());
  }
}

TEST_F(OSManagerTest, ReadOnlyFileStaysReadOnly) {
  test::WriteTestFile(hosts_, "p\n");
  ASSERT_TRUE(fs_.Chmod(hosts_, 0444).has_value());
  Result<HostsFile> file = manager_.Read(hosts_);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  file->ManagedContent = {"1.1.1.1\ta.test"};
  Status status = manager_.Write(*file, backupDir_);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(test::ReadTestFile(hosts_), "p\n" + kStart + "\n1.1.1.1\ta.test\n" + kEnd + "\n");
  Result<FileInfo> info = fs_.Stat(hosts_);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->mode & 0777, 0444u);
  EXPECT_THAT(strayFiles(), IsEmpty());
}

TEST_F(OSManagerTest, MissingFile) {
  Result<HostsFile> file = manager_.Read(hosts_);
  ASSERT_FALSE(file.has_value());
  EXPECT_TRUE(file.error().message().starts_with("reading hosts file " + hosts_ + ": open " +
                                                 hosts_ + ": "))
      << file.error().message();
  EXPECT_TRUE(file.error().Is(ErrorKind::kNotExist));
}

// A backup directory that does not exist fails the write before the temporary file exists.
TEST_F(OSManagerTest, MissingBackupDirectory) {
  test::WriteTestFile(hosts_, "p\n");
  Result<HostsFile> file = manager_.Read(hosts_);
  ASSERT_TRUE(file.has_value());
  file->ManagedContent = {"1.1.1.1\ta.test"};
  std::string missing = dir_.File("nowhere");
  Status status = manager_.Write(*file, missing);
  ASSERT_FALSE(status.has_value());
  const std::string backup =
      "(" + escapeRegex(JoinPath(missing, "hosts.bak.")) + "[0-9]{8}-[0-9a-f]{4})";
  EXPECT_TRUE(matches(status.error().message(), "creating backup: writing backup file " + backup +
                                                    // Windows copies with the system's CopyFileW.
                                                    ": (open|copy \\S+) \\1: .+"))
      << status.error().message();
  EXPECT_TRUE(status.error().Is(ErrorKind::kNotExist));
  EXPECT_EQ(test::ReadTestFile(hosts_), "p\n");
  EXPECT_THAT(strayFiles(), IsEmpty());
}

}  // namespace
}  // namespace tavik
