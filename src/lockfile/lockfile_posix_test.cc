#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "lockfile/lock_system.h"
#include "lockfile/lockfile.h"
#include "testing/fake_lock_system.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Links to nothing and FIFOs are never ours either (directories: lockfile_test.cc). A FIFO
// must not block the run, and a link must not be followed to its target's name.
TEST(AcquireTest, OddFilesInPlaceOfTheLockOrGuardFailAtOnce) {
  struct Case {
    const char* name;
    bool fifo;
    const char* what;
  };
  const Case cases[] = {
      {".tavik.lock", false, "is a symbolic link to a missing file"},
      {".tavik.lock", true, "is not a regular file"},
      {".tavik.lock.break", false, "is a symbolic link to a missing file"},
      {".tavik.lock.break", true, "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.what);
    test::ScopedTempDir dir;
    const std::string lock_path = dir.File(".tavik.lock");
    const std::string odd = dir.File(c.name);
    if (std::string_view(c.name) != ".tavik.lock") {
      test::WriteTestFile(lock_path, "old\n");
      fs::last_write_time(lock_path, fs::file_time_type::clock::now() - 3600s);
    }
    if (c.fifo) {
      ASSERT_EQ(mkfifo(odd.c_str(), 0644), 0);
    } else {
      fs::create_symlink(dir.File("nothing"), odd);
    }
    test::FakeLockSystem fake;
    Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message(),
              "could not acquire lock file " + lock_path + ": " + odd + " " + c.what);
    EXPECT_EQ(fake.sleeps, 0);
    EXPECT_TRUE(fs::exists(fs::symlink_status(odd)));
    EXPECT_FALSE(fs::exists(dir.File("nothing")));
  }
}

// The machine-wide lock is the directory where the hosts file is replaced: that of a link's
// target, shared by every file in it, and nothing that another directory holds. A directory
// that cannot be opened is an error naming it.
TEST(MachineLockTest, IsTheDirectoryWhereTheHostsFileIsReplaced) {
  test::ScopedTempDir dir;
  fs::create_directory(dir.File("etc"));
  fs::create_directory(dir.File("other"));
  const std::string hosts = dir.File("etc/hosts");
  test::WriteTestFile(hosts, "");
  fs::create_symlink(hosts, dir.File("other/link"));
  OSLockSystem os;
  Result<std::unique_ptr<MachineLock>> held = os.TryClaimMachineLock(hosts);
  ASSERT_TRUE(held && *held);
  struct Case {
    const char* name;
    const char* path;
    bool busy;
  };
  const Case cases[] = {
      {"the same path", "etc/hosts", true},
      {"a link to it from another directory", "other/link", true},
      {"another file beside it", "etc/missing", true},
      {"a file in another directory", "other/hosts", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::unique_ptr<MachineLock>> claimed = os.TryClaimMachineLock(dir.File(c.path));
    ASSERT_TRUE(claimed) << claimed.error().message();
    EXPECT_EQ(*claimed == nullptr, c.busy);
  }
  Result<std::unique_ptr<MachineLock>> missing = os.TryClaimMachineLock(dir.File("gone/hosts"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir.File("gone") + ": No such file or directory");
}

// The kernel drops the flock with its holder's process, however that ends: a holder killed
// with SIGKILL leaves it free. While the holder lives, it keeps this process out.
TEST(MachineLockTest, AKilledHolderLeavesItFree) {
  test::ScopedTempDir dir;
  const std::string hosts = dir.File("hosts");
  test::WriteTestFile(hosts, "");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    Result<std::unique_ptr<MachineLock>> claimed = OSLockSystem().TryClaimMachineLock(hosts);
    const char byte = claimed && *claimed ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  const bool told = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  OSLockSystem os;
  Result<std::unique_ptr<MachineLock>> while_alive = os.TryClaimMachineLock(hosts);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_TRUE(told && byte == 'y');
  ASSERT_TRUE(while_alive);
  EXPECT_EQ(*while_alive, nullptr);
  Result<std::unique_ptr<MachineLock>> after = os.TryClaimMachineLock(hosts);
  ASSERT_TRUE(after);
  EXPECT_NE(*after, nullptr);
}

enum ChildExit { kHeld = 0, kRefused = 1, kOtherError = 2 };

// Separate processes find the same stale lock at the same moment, released together by
// the closing of one pipe; exactly one of them may come away holding the lock, and the
// file must carry that one's process id. The children never release, so a late starter
// meets the winner's live lock and cannot take it legitimately either.
TEST(AcquireRaceTest, ExactlyOneProcessBreaksTheSameStaleLock) {
  constexpr int kRounds = 150;
  constexpr int kContenders = 8;
  for (int round = 0; round < kRounds; ++round) {
    test::ScopedTempDir dir;
    std::string path = dir.File(".tavik.lock");
    test::WriteTestFile(path, "old\n");
    fs::last_write_time(path, fs::file_time_type::clock::now() - 3600s);

    int start_pipe[2];
    ASSERT_EQ(pipe(start_pipe), 0);
    std::map<pid_t, int> exits;
    for (int i = 0; i < kContenders; ++i) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(start_pipe[1]);
        char byte;
        while (read(start_pipe[0], &byte, 1) < 0) {
        }
        // The losers give up at once on a fake clock instead of after two seconds.
        test::FakeLockSystem fake;
        Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
        int code = lock                                                      ? kHeld
                   : lock.error().message().starts_with("could not acquire") ? kRefused
                                                                             : kOtherError;
        _exit(code);
      }
      exits[pid] = -1;
    }
    close(start_pipe[0]);
    close(start_pipe[1]);

    pid_t holder = 0;
    int holders = 0;
    for (auto& [pid, code] : exits) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      code = WEXITSTATUS(status);
      EXPECT_NE(code, kOtherError) << "round " << round;
      if (code == kHeld) {
        ++holders;
        holder = pid;
      }
    }
    ASSERT_EQ(holders, 1) << "round " << round;
    EXPECT_EQ(test::ReadTestFile(path), std::to_string(holder) + "\n");
  }
}

}  // namespace
}  // namespace tavik
