#include "lockfile/lockfile.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "base/path.h"
#include "lockfile/lock_system.h"

namespace tavik {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kWaitLimit = 2s;
constexpr std::chrono::nanoseconds kStalenessAge = 120s;
constexpr std::chrono::nanoseconds kRetryPause = 200ms;

class fileLock final : public Lock {
 public:
  fileLock(std::string path, LockSystem& system) : path_(std::move(path)), system_(system) {}

  Status Release() override {
    Status removed = system_.Remove(path_);
    if (!removed && !removed.error().Is(ErrorKind::kNotExist)) return removed;
    return {};
  }

 private:
  std::string path_;
  LockSystem& system_;
};

// Strictly more than the staleness age; a modification time in the future is live.
bool isStale(LockSystem& system, const std::string& path) {
  Result<WallTime> modified = system.ModTime(path);
  return modified && system.WallNow() - *modified > kStalenessAge;
}

// Breaking a stale lock is a check followed by a removal, and two runs that both saw the
// same stale file could otherwise interleave so that the slower one removes the fresh
// lock the faster one has just created, leaving both believing they hold it. So the check
// is repeated, and the removal made, only while holding the break guard. Only guard
// holders remove a file they did not create, and while one holds it nobody else can
// remove the file it looked at, so the file it removes is the stale one it checked; a
// fresh lock created by an earlier breaker fails the repeated check and is left alone.
// (The one exception is an owner that held its lock past the staleness age and releases
// it during that moment; such an owner has already forfeited the lock.)
//
// The guard is claimed through the operating system (a lock on an open file on POSIX, a
// file opened without sharing on Windows), not by creating a file that must later be
// removed: a run that dies while holding it gives the claim back with its process, so a
// leftover guard can never block later runs and never needs breaking in turn.
//
// Returns true when the stale file is gone and the create should be tried again at once.
// False sends the caller down the live path, with its deadline test and pause: that bounds
// a stale file that cannot be removed, and gives another breaker time to finish.
bool breakStale(LockSystem& system, const std::string& path, const std::string& guard_path) {
  std::unique_ptr<BreakGuard> guard = system.TryClaimGuard(guard_path);
  if (guard == nullptr) return false;
  Result<WallTime> modified = system.ModTime(path);
  if (!modified) return modified.error().Is(ErrorKind::kNotExist);
  if (system.WallNow() - *modified <= kStalenessAge) return false;
  Status removed = system.Remove(path);
  return removed || removed.error().Is(ErrorKind::kNotExist);
}

}  // namespace

Result<std::unique_ptr<Lock>> AcquireWith(const std::string& dir, LockSystem& system) {
  const std::string path = CleanPath(JoinPath(dir, kLockFileName));
  const std::string guard_path = CleanPath(JoinPath(dir, kBreakGuardName));
  const MonotonicTime deadline = system.MonotonicNow() + kWaitLimit;
  const std::string content = std::to_string(system.ProcessId()) + "\n";

  // A removal can report success while the file stays in place (on Windows, a file that
  // another program holds open is only marked for deletion), so the retry without pause
  // after a break is granted once per pause; a stale file met again right after breaking
  // it takes the live path, which keeps the loop bounded by the deadline.
  bool just_broken = false;
  for (;;) {
    Status created = system.CreateExclusive(path, content);
    if (created) return std::make_unique<fileLock>(path, system);
    if (!created.error().Is(ErrorKind::kExist)) {
      return FailWrap("creating lock file " + path, std::move(created.error()));
    }
    if (!just_broken && isStale(system, path) && breakStale(system, path, guard_path)) {
      just_broken = true;
      continue;
    }
    just_broken = false;
    if (system.MonotonicNow() > deadline) {
      return Fail("could not acquire lock file " + path + ": another instance may be running");
    }
    system.Sleep(kRetryPause);
  }
}

Result<std::unique_ptr<Lock>> Acquire(const std::string& dir) {
  // Never destroyed, so a lock still held while the process shuts down can be released.
  static OSLockSystem* const system = new OSLockSystem;
  return AcquireWith(dir, *system);
}

}  // namespace tavik
