// A LockSystem for tests: files are the real ones, time is the test's. Sleeping only moves
// the monotonic clock, so waits take no real time, and the wall clock can be pinned to
// place a lock file's age exactly. Single-threaded: give each thread its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lockfile/lock_system.h"

namespace tavik::test {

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

  // The next this many claims of the break guard find it held by someone else.
  int guard_busy = 0;
  // The next this many claims of the machine-wide lock find it held by another
  // installation; when set, every claim fails with this error instead.
  int machine_busy = 0;
  std::optional<Error> machine_error;
  // What InterruptPending answers.
  bool interrupt_pending = false;
  // The steps that order matters for: "create" (a lock file made), "claim" and "busy" (the
  // machine-wide lock taken or found held), "unclaim" (given back), "remove", "end" (the
  // outermost section left).
  std::vector<std::string> log;
  // Runs at the start of every Identify, for a test to change the file in between.
  std::function<void()> before_identify;
  // Runs at every pause, once the clock has moved, for a test to act during a wait.
  std::function<void()> on_sleep;

  int creates = 0;
  int removes = 0;
  int sleeps = 0;
  // The section of deferred interrupts: its depth now, and what happened in or out of it.
  int section_depth = 0;
  int creates_outside_section = 0;
  int sleeps_in_section = 0;
  // Claims of the guard not yet given back, now and at each Remove.
  int guards_held = 0;
  std::vector<int> guards_held_at_remove;

  // Monotonic time passed since construction (only sleeps make it pass).
  std::chrono::nanoseconds Elapsed() const { return elapsed_; }

  Result<LockIdentity> CreateExclusive(const std::string& path, std::string_view content) override {
    ++creates;
    if (section_depth == 0) ++creates_outside_section;
    if (create_error) return Fail(*create_error);
    Result<LockIdentity> created = os_.CreateExclusive(path, content);
    if (created) log.push_back("create");
    return created;
  }
  Result<LockIdentity> Identify(const std::string& path) override {
    if (before_identify) before_identify();
    return os_.Identify(path);
  }
  FileKind KindOf(const std::string& path) override { return os_.KindOf(path); }
  Result<WallTime> ModTime(const std::string& path) override { return os_.ModTime(path); }
  Status Remove(const std::string& path) override {
    ++removes;
    log.push_back("remove");
    guards_held_at_remove.push_back(guards_held);
    if (remove_fault == RemoveFault::kRefuse) {
      return Fail("remove " + path + ": Operation not permitted", ErrorKind::kPermission);
    }
    if (remove_fault == RemoveFault::kIgnore) return {};
    return os_.Remove(path);
  }
  Result<std::unique_ptr<BreakGuard>> TryClaimGuard(const std::string& path) override {
    if (guard_busy > 0) {
      --guard_busy;
      return nullptr;
    }
    Result<std::unique_ptr<BreakGuard>> claimed = os_.TryClaimGuard(path);
    if (!claimed || *claimed == nullptr) return claimed;
    return std::make_unique<CountedGuard>(std::move(*claimed), guards_held);
  }
  Result<std::unique_ptr<MachineLock>> TryClaimMachineLock(const std::string& hostsPath) override {
    if (machine_error) return Fail(*machine_error);
    Result<std::unique_ptr<MachineLock>> claimed = nullptr;
    if (machine_busy > 0) {
      --machine_busy;
    } else {
      claimed = os_.TryClaimMachineLock(hostsPath);
    }
    if (!claimed || *claimed == nullptr) {
      if (claimed) log.push_back("busy");
      return claimed;
    }
    log.push_back("claim");
    return std::make_unique<LoggedMachineLock>(std::move(*claimed), log);
  }
  // Counted only: the real handlers are not installed, so a test's signals stay its own.
  void BeginDeferredInterrupts() override { ++section_depth; }
  void EndDeferredInterrupts() override {
    if (--section_depth == 0) log.push_back("end");
  }
  bool InterruptPending() override { return interrupt_pending; }
  int ProcessId() override { return os_.ProcessId(); }
  WallTime WallNow() override { return wall_now ? *wall_now : os_.WallNow(); }
  MonotonicTime MonotonicNow() override { return start_ + elapsed_; }
  void Sleep(std::chrono::nanoseconds duration) override {
    ++sleeps;
    if (section_depth > 0) ++sleeps_in_section;
    elapsed_ += duration;
    if (on_sleep) on_sleep();
  }

 private:
  class CountedGuard final : public BreakGuard {
   public:
    CountedGuard(std::unique_ptr<BreakGuard> real, int& held)
        : real_(std::move(real)), held_(held) {
      ++held_;
    }
    ~CountedGuard() override { --held_; }

   private:
    std::unique_ptr<BreakGuard> real_;
    int& held_;
  };

  class LoggedMachineLock final : public MachineLock {
   public:
    LoggedMachineLock(std::unique_ptr<MachineLock> real, std::vector<std::string>& log)
        : real_(std::move(real)), log_(log) {}
    ~LoggedMachineLock() override {
      real_.reset();
      log_.push_back("unclaim");
    }

   private:
    std::unique_ptr<MachineLock> real_;
    std::vector<std::string>& log_;
  };

  OSLockSystem os_;
  MonotonicTime start_ = std::chrono::steady_clock::now();
  std::chrono::nanoseconds elapsed_{0};
};

}  // namespace tavik::test
