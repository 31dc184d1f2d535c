// The operating-system services behind the instance lock: exclusive create, modification
// time, removal, the break guard, the process id, clocks and sleeping. The algorithm in
// lockfile.cc sees only this interface, so tests can stand in a clock or a removal that
// fails, and the platform code stays in lockfile_posix.cc and lockfile_windows.cc.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "lockfile/lockfile.h"

namespace tavik {

using WallTime = std::chrono::system_clock::time_point;
using MonotonicTime = std::chrono::steady_clock::time_point;

// A claim on the break guard; destroying it gives the claim back.
class BreakGuard {
 public:
  virtual ~BreakGuard() = default;
};

class LockSystem {
 public:
  virtual ~LockSystem() = default;
  // Creates `path` write-only with mode 0644 only if nothing of that name exists, writes
  // `content` and closes it. Failures of the write or the close are not reported. An
  // existing file gives an error of kind kExist.
  virtual Status CreateExclusive(const std::string& path, std::string_view content) = 0;
  // The modification time as the file system reports it.
  virtual Result<WallTime> ModTime(const std::string& path) = 0;
  // "remove <path>: <reason>" on failure, of kind kNotExist when nothing was there.
  virtual Status Remove(const std::string& path) = 0;
  // Claims the guard file at `path` for this holder alone, or returns null when another
  // holder has it or it cannot be made. The claim is held by the operating system, so it
  // ends with the holder's process however that ends, and the file goes with the claim.
  virtual std::unique_ptr<BreakGuard> TryClaimGuard(const std::string& path) = 0;
  virtual int ProcessId() = 0;
  virtual WallTime WallNow() = 0;
  // A clock that only moves forward.
  virtual MonotonicTime MonotonicNow() = 0;
  virtual void Sleep(std::chrono::nanoseconds duration) = 0;
};

// The operating system's services. Stateless.
class OSLockSystem final : public LockSystem {
 public:
  Status CreateExclusive(const std::string& path, std::string_view content) override;
  Result<WallTime> ModTime(const std::string& path) override;
  Status Remove(const std::string& path) override;
  std::unique_ptr<BreakGuard> TryClaimGuard(const std::string& path) override;
  int ProcessId() override;
  WallTime WallNow() override { return std::chrono::system_clock::now(); }
  MonotonicTime MonotonicNow() override { return std::chrono::steady_clock::now(); }
  void Sleep(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

// Acquire with the given services; Acquire itself uses an OSLockSystem. The returned lock
// releases through `system`, which must outlive it.
Result<std::unique_ptr<Lock>> AcquireWith(const std::string& dir, LockSystem& system);

// The lock file, and the guard file that serialises the breaking of a stale one; both
// live in the directory given to Acquire.
inline constexpr std::string_view kLockFileName = ".tavik.lock";
inline constexpr std::string_view kBreakGuardName = ".tavik.lock.break";

}  // namespace tavik
