// A LockSystem for tests: files are the real ones, time is the test's. Sleeping only moves
// the monotonic clock, so waits take no real time, and the wall clock can be pinned to
// place a lock file's age exactly. Single-threaded: give each thread its own.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "lockfile/lock_system.h"

namespace tavik::testing {

class FakeLockSystem final : public LockSystem {
 public:
  // The wall clock's reading; the real wall clock while unset.
  std::optional<WallTime> wall_now;
  // When set, CreateExclusive fails with this error without touching the disk.
  std::optional<Error> create_error;
  enum class RemoveFault {
    kNone,
    kRefuse,  // every removal fails with a permission error
    kIgnore,  // every removal reports success but leaves the file in place
  };
  RemoveFault remove_fault = RemoveFault::kNone;

  int creates = 0;
  int removes = 0;
  int sleeps = 0;

  // Monotonic time passed since construction (only sleeps make it pass).
  std::chrono::nanoseconds Elapsed() const { return elapsed_; }

  Status CreateExclusive(const std::string& path, std::string_view content) override {
    ++creates;
    if (create_error) return Fail(*create_error);
    return os_.CreateExclusive(path, content);
  }
  Result<WallTime> ModTime(const std::string& path) override { return os_.ModTime(path); }
  Status Remove(const std::string& path) override {
    ++removes;
    if (remove_fault == RemoveFault::kRefuse) {
      return Fail("remove " + path + ": Operation not permitted", ErrorKind::kPermission);
    }
    if (remove_fault == RemoveFault::kIgnore) return {};
    return os_.Remove(path);
  }
  std::unique_ptr<BreakGuard> TryClaimGuard(const std::string& path) override {
    return os_.TryClaimGuard(path);
  }
  int ProcessId() override { return os_.ProcessId(); }
  WallTime WallNow() override { return wall_now ? *wall_now : os_.WallNow(); }
  MonotonicTime MonotonicNow() override { return start_ + elapsed_; }
  void Sleep(std::chrono::nanoseconds duration) override {
    ++sleeps;
    elapsed_ += duration;
  }

 private:
  OSLockSystem os_;
  MonotonicTime start_ = std::chrono::steady_clock::now();
  std::chrono::nanoseconds elapsed_{0};
};

}  // namespace tavik::testing
