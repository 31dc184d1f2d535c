#include "lockfile/lockfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lockfile/lock_system.h"
#include "testing/fake_lock_system.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using test::FakeLockSystem;
using test::ReadTestFile;
using test::ScopedTempDir;
using test::WriteTestFile;

namespace fs = std::filesystem;

std::string OwnPidLine() { return std::to_string(OSLockSystem().ProcessId()) + "\n"; }

std::string CouldNotAcquire(const std::string& path) {
  return "could not acquire lock file " + path + ": another instance may be running";
}

void SetModTime(const std::string& path, WallTime when) {
  fs::last_write_time(fs::path(path), std::chrono::file_clock::from_sys(when));
}

// A lock file left behind by some other run, with the given content and age.
std::string WriteLockFile(const ScopedTempDir& dir, std::string_view content,
                          std::chrono::seconds age) {
  std::string path = dir.File(".tavik.lock");
  WriteTestFile(path, content);
  SetModTime(path, std::chrono::system_clock::now() - age);
  return path;
}

std::chrono::milliseconds Since(steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
}

TEST(AcquireTest, CreatesFileHoldingPidAndReleaseRemovesIt) {
  ScopedTempDir dir;
  std::string path = dir.File(".tavik.lock");
  Result<std::unique_ptr<Lock>> lock = Acquire(dir.path(), dir.File("hosts"));
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_EQ(ReadTestFile(path), OwnPidLine());

  ASSERT_TRUE((*lock)->Release());
  EXPECT_FALSE(fs::exists(path));
  // Nothing left to remove is not an error: the file may have been deleted by someone else.
  EXPECT_TRUE((*lock)->Release());
}

TEST(AcquireTest, ReleaseReportsRemovalFailure) {
  ScopedTempDir dir;
  std::string path = dir.File(".tavik.lock");
  FakeLockSystem fake;
  Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
  ASSERT_TRUE(lock);
  fake.remove_fault = FakeLockSystem::RemoveFault::kRefuse;
  Status released = (*lock)->Release();
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().message(), "remove " + path + ": Operation not permitted");
  EXPECT_EQ(ReadTestFile(path), OwnPidLine());
}

// A run that held its lock past the staleness age may have lost it: a later run broke it and
// made its own, under the same name and perhaps with the same file number. Release leaves
// anything that is not the file it created, and removes that file even when touched.
TEST(AcquireTest, ReleaseRemovesOnlyTheFileItCreated) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> replace;
    bool removed;
  };
  const Case cases[] = {
      {"another run's lock",
       [](const std::string& path) {
         fs::remove(path);
         WriteTestFile(path, "4242\n");
       },
       false},
      {"another run's lock, still empty",
       [](const std::string& path) {
         fs::remove(path);
         WriteTestFile(path, "");
       },
       false},
      {"a new file with our content",
       [](const std::string& path) {
         WriteTestFile(path + ".new", OwnPidLine());
         fs::rename(path + ".new", path);
       },
       false},
      {"a directory",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_directory(path);
       },
       false},
      {"our own file, touched",
       [](const std::string& path) { SetModTime(path, std::chrono::system_clock::now() - 300s); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    std::string path = dir.File(".tavik.lock");
    FakeLockSystem fake;
    Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
    ASSERT_TRUE(lock);
    c.replace(path);
    const bool directory = fs::is_directory(path);
    const std::string before = directory ? "" : ReadTestFile(path);
    EXPECT_TRUE((*lock)->Release());
    EXPECT_EQ(fs::exists(path), !c.removed);
    if (!c.removed && !directory) {
      EXPECT_EQ(ReadTestFile(path), before);
    }
  }
}

// Breakers remove a lock only while holding the break guard; so does Release, so that no
// breaker can swap the file between its check and its removal. A guard that stays busy, or
// cannot be made, is waited for only briefly.
TEST(AcquireTest, ReleaseHoldsTheBreakGuardWhileItRemoves) {
  struct Case {
    const char* name;
    int busy;
    int held_at_remove;
  };
  const Case cases[] = {{"free", 0, 1}, {"busy for a moment", 3, 1}, {"busy for good", 1000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    FakeLockSystem fake;
    Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
    ASSERT_TRUE(lock);
    fake.guard_busy = c.busy;
    EXPECT_TRUE((*lock)->Release());
    EXPECT_FALSE(fs::exists(dir.File(".tavik.lock")));
    EXPECT_EQ(fake.guards_held_at_remove, std::vector<int>{c.held_at_remove});
    EXPECT_EQ(fake.guards_held, 0);
    EXPECT_FALSE(fs::exists(dir.File(".tavik.lock.break")));
    EXPECT_LE(fake.Elapsed(), 500ms);
  }
}

// The owner of a lock aged past 120 s releases it while another run tries to break it: the
// breaker finds the guard taken and leaves the file, and the owner removes its own file.
TEST(AcquireTest, ABreakCannotComeBetweenTheChecksOfARelease) {
  ScopedTempDir dir;
  std::string path = dir.File(".tavik.lock");
  FakeLockSystem owner;
  Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), owner);
  ASSERT_TRUE(lock);
  SetModTime(path, std::chrono::system_clock::now() - 300s);
  std::string breaker_error;
  owner.before_identify = [&] {
    FakeLockSystem breaker;
    Result<std::unique_ptr<Lock>> other = AcquireWith(dir.path(), dir.File("hosts"), breaker);
    breaker_error = other ? "took the lock" : other.error().message();
  };
  EXPECT_TRUE((*lock)->Release());
  EXPECT_EQ(breaker_error, CouldNotAcquire(path));
  EXPECT_FALSE(fs::exists(path));
}

// Nothing of ours is ever a directory: such a thing where the lock file or the break guard
// belongs is reported at once, by name, and left as it is.
TEST(AcquireTest, DirectoryInPlaceOfTheLockOrGuardFailsAtOnce) {
  for (const char* name : {".tavik.lock", ".tavik.lock.break"}) {
    SCOPED_TRACE(name);
    ScopedTempDir dir;
    std::string lock_path = dir.File(".tavik.lock");
    // The guard matters only when there is a stale lock to break.
    if (std::string_view(name) != ".tavik.lock") WriteLockFile(dir, "old\n", 3600s);
    fs::create_directory(dir.File(name));
    FakeLockSystem fake;
    Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message(), "could not acquire lock file " + lock_path + ": " +
                                          dir.File(name) + " is a directory");
    EXPECT_EQ(fake.sleeps, 0);
    EXPECT_EQ(fake.removes, 0);
    EXPECT_TRUE(fs::is_directory(dir.File(name)));
  }
}

// From just before the create until the file is gone, and never while waiting.
TEST(AcquireTest, InterruptsAreHeldBackOnlyWhileTheLockFileExists) {
  ScopedTempDir dir;
  FakeLockSystem fake;
  Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
  ASSERT_TRUE(lock);
  EXPECT_EQ(fake.section_depth, 1);
  EXPECT_TRUE((*lock)->Release());
  EXPECT_EQ(fake.section_depth, 0);
  EXPECT_TRUE((*lock)->Release());  // a second release changes nothing
  EXPECT_EQ(fake.section_depth, 0);

  // A live lock of another run: every attempt's section ends with its failed create.
  FakeLockSystem waiting;
  std::string path = WriteLockFile(dir, "other\n", 5s);
  EXPECT_FALSE(AcquireWith(dir.path(), dir.File("hosts"), waiting));
  EXPECT_GT(waiting.creates, 1);
  EXPECT_EQ(waiting.creates_outside_section, 0);
  EXPECT_EQ(waiting.sleeps_in_section, 0);
  EXPECT_EQ(waiting.section_depth, 0);

  FakeLockSystem refused;
  refused.create_error = Error("open " + path + ": Permission denied", ErrorKind::kPermission);
  EXPECT_FALSE(AcquireWith(dir.path(), dir.File("hosts"), refused));
  EXPECT_EQ(refused.section_depth, 0);
}

// Real time: the wait is about 2 seconds in 200 millisecond pauses, and the file that
// somebody else holds stays as it was. Its content plays no part.
TEST(AcquireTest, LiveLockIsWaitedForThenReported) {
  ScopedTempDir dir;
  std::string path = WriteLockFile(dir, "not a pid", 5s);
  auto start = steady_clock::now();
  Result<std::unique_ptr<Lock>> lock = Acquire(dir.path(), dir.File("hosts"));
  auto elapsed = Since(start);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message(), CouldNotAcquire(path));
  EXPECT_GE(elapsed, 2000ms);
  // The exact end of the wait is pinned with a fake clock below; this only rules out a wait
  // that goes on, and leaves a loaded machine the room it may need.
  EXPECT_LT(elapsed, 10s);
  EXPECT_EQ(ReadTestFile(path), "not a pid");
}

TEST(AcquireTest, StaleLockIsReplacedAtOnce) {
  struct Case {
    std::string content;
    std::chrono::seconds age;
  };
  for (const Case& c : {Case{"", 121s}, Case{"4242\n", 3600s}, Case{"junk\r\n\x01", 121s},
                        Case{OwnPidLine(), 86400s}}) {
    SCOPED_TRACE("age " + std::to_string(c.age.count()) + "s, content " + c.content);
    ScopedTempDir dir;
    std::string path = WriteLockFile(dir, c.content, c.age);
    FakeLockSystem fake;  // real files and wall clock; "at once" is: without a pause
    Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
    EXPECT_EQ(fake.sleeps, 0);
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_EQ(ReadTestFile(path), OwnPidLine());
  }
}

// The age is measured against a pinned wall clock, so the boundary is exact.
TEST(AcquireTest, OnlyAgeBeyond120SecondsIsStale) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds age;  // wall clock minus the file's modification time
    bool stale;
  };
  const Case cases[] = {
      {"just created", 0ns, false},
      {"exactly 120 s", 120s, false},
      {"120 s and 1 ns", 120s + 1ns, true},
      {"modified in the future", -3600s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    std::string path = dir.File(".tavik.lock");
    WriteTestFile(path, "other\n");
    FakeLockSystem fake;
    Result<WallTime> modified = fake.ModTime(path);
    ASSERT_TRUE(modified);
    fake.wall_now = *modified + std::chrono::duration_cast<WallTime::duration>(c.age);

    Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
    if (c.stale) {
      ASSERT_TRUE(lock) << lock.error().message();
      EXPECT_EQ(ReadTestFile(path), OwnPidLine());
      EXPECT_EQ(fake.sleeps, 0);
    } else {
      ASSERT_FALSE(lock);
      EXPECT_EQ(lock.error().message(), CouldNotAcquire(path));
      EXPECT_EQ(ReadTestFile(path), "other\n");
      EXPECT_EQ(fake.removes, 0);
      // Pauses of 200 ms until the 2-second deadline has passed, and no further.
      EXPECT_GT(fake.Elapsed(), 2s);
      EXPECT_LE(fake.Elapsed(), 2200ms);
    }
  }
}

// The holder releases during the third pause; the try right after it takes the lock.
TEST(AcquireTest, LockReleasedDuringWaitIsTakenWithinAPause) {
  ScopedTempDir dir;
  Result<std::unique_ptr<Lock>> first = Acquire(dir.path(), dir.File("hosts"));
  ASSERT_TRUE(first);
  FakeLockSystem fake;
  fake.on_sleep = [&] {
    if (fake.sleeps == 3) {
      EXPECT_TRUE((*first)->Release());
    }
  };
  Result<std::unique_ptr<Lock>> second = AcquireWith(dir.path(), dir.File("hosts"), fake);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(fake.sleeps, 3);
  EXPECT_EQ(fake.Elapsed(), 600ms);
  EXPECT_EQ(ReadTestFile(dir.File(".tavik.lock")), OwnPidLine());
}

TEST(AcquireTest, MissingDirectoryFailsAtOnce) {
  ScopedTempDir dir;
  WriteTestFile(dir.File("file"), "");
  for (const char* name : {"missing", "file"}) {
    SCOPED_TRACE(name);
    std::string path =
        dir.File(name) + (fs::path::preferred_separator == '/' ? "/" : "\\") + ".tavik.lock";
    FakeLockSystem fake;
    Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.File(name), dir.File("hosts"), fake);
    EXPECT_EQ(fake.sleeps, 0);
    ASSERT_FALSE(lock);
    const Error& error = lock.error();
    EXPECT_TRUE(error.Is(ErrorKind::kNotExist)) << error.message();
    ASSERT_NE(error.cause(), nullptr);
    EXPECT_TRUE(error.cause()->message().starts_with("open " + path + ": "))
        << error.cause()->message();
    EXPECT_EQ(error.message(), "creating lock file " + path + ": " + error.cause()->message());
  }
}

// Running as root defeats permission bits, so the refusal comes from the fake.
TEST(AcquireTest, RefusedCreateFailsWithoutRetrying) {
  ScopedTempDir dir;
  std::string path = dir.File(".tavik.lock");
  FakeLockSystem fake;
  fake.create_error = Error("open " + path + ": Permission denied", ErrorKind::kPermission);
  Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message(),
            "creating lock file " + path + ": open " + path + ": Permission denied");
  EXPECT_TRUE(lock.error().Is(ErrorKind::kPermission));
  EXPECT_EQ(fake.creates, 1);
  EXPECT_EQ(fake.sleeps, 0);
}

TEST(AcquireTest, DirectoryIsCleanedBeforeJoining) {
  ScopedTempDir dir;
  std::string path = WriteLockFile(dir, "", 1s);
  FakeLockSystem fake;
  Result<std::unique_ptr<Lock>> lock =
      AcquireWith(dir.path() + "//./sub/../", dir.File("hosts"), fake);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message(), CouldNotAcquire(path));
}

// A stale file that will not go away must not be retried without end or without pause,
// whether its removal fails or claims a success that did not happen.
TEST(AcquireTest, UnremovableStaleLockEndsAtTheDeadline) {
  using Fault = FakeLockSystem::RemoveFault;
  for (Fault fault : {Fault::kRefuse, Fault::kIgnore}) {
    SCOPED_TRACE(fault == Fault::kRefuse ? "removal refused" : "removal without effect");
    ScopedTempDir dir;
    std::string path = WriteLockFile(dir, "old\n", 3600s);
    FakeLockSystem fake;
    fake.remove_fault = fault;
    Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message(), CouldNotAcquire(path));
    EXPECT_GT(fake.Elapsed(), 2s);
    EXPECT_LE(fake.Elapsed(), 2200ms);
    EXPECT_GE(fake.removes, 1);
    EXPECT_LE(fake.removes, fake.sleeps + 1);
    EXPECT_EQ(ReadTestFile(path), "old\n");
  }
}

TEST(AcquireTest, StaleLockIsLeftAloneWhileAnotherRunBreaksIt) {
  ScopedTempDir dir;
  std::string path = WriteLockFile(dir, "old\n", 3600s);
  std::string guard_path = dir.File(".tavik.lock.break");
  OSLockSystem os;
  Result<std::unique_ptr<BreakGuard>> guard = os.TryClaimGuard(guard_path);
  ASSERT_TRUE(guard && *guard);
  // A second claim, even from this process, is refused while the first is held.
  Result<std::unique_ptr<BreakGuard>> second = os.TryClaimGuard(guard_path);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);

  FakeLockSystem fake;
  Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message(), CouldNotAcquire(path));
  EXPECT_EQ(ReadTestFile(path), "old\n");

  guard->reset();
  EXPECT_FALSE(fs::exists(guard_path));
  // Declared after its lock system, which the lock uses until it is destroyed.
  FakeLockSystem again;
  Result<std::unique_ptr<Lock>> taken = AcquireWith(dir.path(), dir.File("hosts"), again);
  EXPECT_EQ(again.sleeps, 0);
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_EQ(ReadTestFile(path), OwnPidLine());
}

// A run that died while breaking a lock leaves at worst an unclaimed guard file behind.
TEST(AcquireTest, LeftoverGuardFileDoesNotBlock) {
  ScopedTempDir dir;
  std::string path = WriteLockFile(dir, "old\n", 3600s);
  std::string guard_path = dir.File(".tavik.lock.break");
  WriteTestFile(guard_path, "");
  SetModTime(guard_path, std::chrono::system_clock::now() - 3600s);
  FakeLockSystem fake;
  Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
  EXPECT_EQ(fake.sleeps, 0);
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_EQ(ReadTestFile(path), OwnPidLine());
  EXPECT_FALSE(fs::exists(guard_path));
}

// The machine-wide lock comes right after the lock file and goes right before it, all inside
// the section of deferred interrupts.
TEST(MachineLockTest, TakenAfterTheLockFileAndGivenBackBeforeIt) {
  ScopedTempDir dir;
  FakeLockSystem fake;
  Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_EQ(fake.log, (std::vector<std::string>{"create", "claim"}));
  EXPECT_EQ(fake.section_depth, 1);
  EXPECT_TRUE((*lock)->Release());
  EXPECT_EQ(fake.log, (std::vector<std::string>{"create", "claim", "unclaim", "remove", "end"}));
  EXPECT_TRUE((*lock)->Release());
  EXPECT_EQ(fake.log.size(), 5u);
}

// Held by another installation: waited for in pauses of 200 ms, within the same 2 seconds as
// the lock file; given up with the lock file's message, the lock file removed and the
// section ended. An interrupt that came meanwhile ends the wait at once.
TEST(MachineLockTest, HeldElsewhereIsWaitedForLikeTheLockFile) {
  struct Case {
    const char* name;
    int busy;              // tries that find it held
    int lock_file_pauses;  // pauses spent first waiting for another run's lock file
    bool interrupted;
    bool taken;
    std::chrono::nanoseconds elapsed;  // exact, on the fake clock; 0 for "past 2 s"
  };
  const Case cases[] = {
      {"free", 0, 0, false, true, 0ms},
      {"released after three tries", 3, 0, false, true, 600ms},
      {"held for good", 1000, 0, false, false, 0ms},
      {"held for good after a second of waiting for the lock file", 1000, 5, false, false, 0ms},
      {"held, and an interrupt came", 1000, 0, true, false, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    std::string path = dir.File(".tavik.lock");
    FakeLockSystem fake;
    fake.machine_busy = c.busy;
    fake.interrupt_pending = c.interrupted;
    if (c.lock_file_pauses > 0) {
      WriteLockFile(dir, "other\n", 5s);
      fake.on_sleep = [&] {
        if (fake.sleeps == c.lock_file_pauses) fs::remove(path);
      };
    }
    Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
    if (c.taken) {
      ASSERT_TRUE(lock) << lock.error().message();
      EXPECT_EQ(fake.Elapsed(), c.elapsed);
      EXPECT_EQ(fake.log.back(), "claim");
      EXPECT_TRUE(fs::exists(path));
      continue;
    }
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message(), CouldNotAcquire(path));
    if (c.interrupted) {
      EXPECT_EQ(fake.sleeps, 0);
    } else {
      EXPECT_GT(fake.Elapsed(), 2s);
      EXPECT_LE(fake.Elapsed(), 2200ms);
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(fake.section_depth, 0);
    EXPECT_EQ(fake.log.back(), "end");
  }
}

TEST(MachineLockTest, ThatCannotBeMadeFailsAtOnce) {
  ScopedTempDir dir;
  std::string path = dir.File(".tavik.lock");
  FakeLockSystem fake;
  fake.machine_error = Error("open /etc: Permission denied", ErrorKind::kPermission);
  Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), "/etc/hosts", fake);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message(), "could not acquire lock file " + path +
                                        ": locking hosts file /etc/hosts: open /etc: "
                                        "Permission denied");
  EXPECT_TRUE(lock.error().Is(ErrorKind::kPermission));
  EXPECT_EQ(fake.sleeps, 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(fake.section_depth, 0);
}

// Two installations, each with its own lock file, edit one hosts file: the second waits for
// the first however it names the file. On another thread, because a Windows mutex lets the
// thread that holds it in again.
TEST(MachineLockTest, TwoInstallationsOfOneHostsFileKeepEachOtherOut) {
  ScopedTempDir etc, first_bin, second_bin;
  const std::string hosts = etc.File("hosts");
  WriteTestFile(hosts, "127.0.0.1\tlocalhost\n");
  const bool windows = fs::path::preferred_separator == '\\';
  std::vector<std::string> names = {hosts, etc.path() + "/./hosts"};
  if (windows) {
    std::string upper = hosts;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.push_back(upper);
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Result<std::unique_ptr<Lock>> first = Acquire(first_bin.path(), hosts);
    ASSERT_TRUE(first) << first.error().message();
    auto second = [&] {
      FakeLockSystem fake;
      Result<std::unique_ptr<Lock>> lock = AcquireWith(second_bin.path(), name, fake);
      if (!lock) return lock.error().message();
      return (*lock)->Release() ? std::string("taken") : std::string("not released");
    };
    std::string got;
    std::thread([&] { got = second(); }).join();
    EXPECT_EQ(got, CouldNotAcquire(second_bin.File(".tavik.lock")));
    EXPECT_FALSE(fs::exists(second_bin.File(".tavik.lock")));
    EXPECT_TRUE((*first)->Release());
    std::thread([&] { got = second(); }).join();
    EXPECT_EQ(got, "taken");
  }
}

// A pure rule: one name per file whatever the letter case, distinct names for distinct
// files, and a name the Global namespace takes (no further backslash, short).
TEST(MachineLockTest, NameFollowsTheFoldedPath) {
  const std::string hosts = MachineLockName("C:\\Windows\\System32\\drivers\\etc\\hosts");
  EXPECT_EQ(hosts, MachineLockName("c:\\WINDOWS\\system32\\DRIVERS\\etc\\HOSTS"));
  EXPECT_NE(hosts, MachineLockName("D:\\Windows\\System32\\drivers\\etc\\hosts"));
  EXPECT_NE(hosts, MachineLockName("C:\\Windows\\System32\\drivers\\etc\\hosts.txt"));
  EXPECT_TRUE(hosts.starts_with("Global\\tavik-hosts-")) << hosts;
  EXPECT_EQ(hosts.find('\\', 7), std::string::npos) << hosts;
  EXPECT_EQ(hosts.size(), std::string("Global\\tavik-hosts-").size() + 16);
}

// Several runs find the same stale lock at the same moment; however their steps
// interleave, exactly one of them may end up holding the lock. Each contender has a fake
// clock so that the losers give up at once instead of after two seconds.
TEST(AcquireRaceTest, ExactlyOneThreadBreaksTheSameStaleLock) {
  constexpr int kRounds = 200;
  constexpr int kContenders = 8;
  for (int round = 0; round < kRounds; ++round) {
    ScopedTempDir dir;
    WriteLockFile(dir, "old\n", 3600s);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> holders{0};
    std::atomic<int> other_errors{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kContenders; ++i) {
      threads.emplace_back([&] {
        FakeLockSystem fake;
        ++ready;
        while (!go) {
        }
        Result<std::unique_ptr<Lock>> lock = AcquireWith(dir.path(), dir.File("hosts"), fake);
        if (lock) {
          ++holders;
        } else if (lock.error().message().find("could not acquire") != 0) {
          ++other_errors;
        }
      });
    }
    while (ready < kContenders) {
    }
    go = true;
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(holders, 1) << "round " << round;
    ASSERT_EQ(other_errors, 0) << "round " << round;
    EXPECT_EQ(ReadTestFile(dir.File(".tavik.lock")), OwnPidLine());
  }
}

}  // namespace
}  // namespace tavik
