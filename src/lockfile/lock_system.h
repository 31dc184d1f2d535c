// The operating-system services behind the instance lock: exclusive create, identity, kind
// and modification time of a file, removal, the break guard, the machine-wide lock of the
// hosts file, the deferred interrupts, the process id, clocks and sleeping. The algorithm in
// lockfile.cc sees only this interface, so tests can stand in a clock or a removal that
// fails, and the platform code stays in lockfile_posix.cc and lockfile_windows.cc.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "lockfile/interrupts.h"

namespace tavik {

using WallTime = std::chrono::system_clock::time_point;
using MonotonicTime = std::chrono::steady_clock::time_point;

// A claim on the break guard; destroying it gives the claim back.
class BreakGuard {
 public:
  virtual ~BreakGuard() = default;
};

// A claim on the machine-wide lock of one hosts file; destroying it gives the claim back.
class MachineLock {
 public:
  virtual ~MachineLock() = default;
};

// What tells one lock file from a later one of the same name: the file itself (device and
// inode, or volume and file index on Windows) and the content its creator wrote, which holds
// a process id. A number of a removed file can be handed to the next file created; the
// content of that one is another run's id, or still empty.
struct LockIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  std::string content;
  bool operator==(const LockIdentity&) const = default;
};

// What a name in the directory is, as far as the lock cares; links are followed.
enum class FileKind {
  kMissing,
  kRegular,
  kDirectory,
  kDanglingLink,  // a symbolic link whose target does not exist
  kOther,         // a FIFO, socket or device
  kUnknown,       // the system would not say
};

class LockSystem {
 public:
  virtual ~LockSystem() = default;
  // Creates `path` write-only with mode 0644 only if nothing of that name exists, writes
  // `content` and closes it, and returns the new file's identity with the content that was
  // written. Failures of the write or the close are not reported. An existing file gives an
  // error of kind kExist.
  virtual Result<LockIdentity> CreateExclusive(const std::string& path,
                                               std::string_view content) = 0;
  // The identity of the file `path` names now, with the first bytes of its content; of kind
  // kNotExist when nothing is there.
  virtual Result<LockIdentity> Identify(const std::string& path) = 0;
  virtual FileKind KindOf(const std::string& path) = 0;
  // The modification time as the file system reports it.
  virtual Result<WallTime> ModTime(const std::string& path) = 0;
  // "remove <path>: <reason>" on failure, of kind kNotExist when nothing was there.
  virtual Status Remove(const std::string& path) = 0;
  // Claims the guard file at `path` for this holder alone, or returns null when another
  // holder has it, or an error when it cannot be made. The claim is held by the operating
  // system, so it ends with the holder's process however that ends, and the file goes with
  // the claim.
  virtual Result<std::unique_ptr<BreakGuard>> TryClaimGuard(const std::string& path) = 0;
  // Claims the machine-wide lock of the hosts file `hostsPath`, which every installation of
  // the program on this machine shares, or returns null when another holder has it, or an
  // error when it cannot be made. The system holds it for the process and gives it back
  // when the process ends, however that ends: it can never be left behind. On Windows a
  // thread that holds it gets it again.
  virtual Result<std::unique_ptr<MachineLock>> TryClaimMachineLock(
      const std::string& hostsPath) = 0;
  // The section of interrupts.h, entered just before the lock file is created and left just
  // after it is gone (or was not made).
  virtual void BeginDeferredInterrupts() = 0;
  virtual void EndDeferredInterrupts() = 0;
  // Whether an interrupt came inside the section and waits for its end.
  virtual bool InterruptPending() = 0;
  virtual int ProcessId() = 0;
  virtual WallTime WallNow() = 0;
  // A clock that only moves forward.
  virtual MonotonicTime MonotonicNow() = 0;
  virtual void Sleep(std::chrono::nanoseconds duration) = 0;
};

// The operating system's services. Stateless.
class OSLockSystem final : public LockSystem {
 public:
  Result<LockIdentity> CreateExclusive(const std::string& path, std::string_view content) override;
  Result<LockIdentity> Identify(const std::string& path) override;
  FileKind KindOf(const std::string& path) override;
  Result<WallTime> ModTime(const std::string& path) override;
  Status Remove(const std::string& path) override;
  Result<std::unique_ptr<BreakGuard>> TryClaimGuard(const std::string& path) override;
  Result<std::unique_ptr<MachineLock>> TryClaimMachineLock(const std::string& hostsPath) override;
  void BeginDeferredInterrupts() override { tavik::BeginDeferredInterrupts(); }
  void EndDeferredInterrupts() override { tavik::EndDeferredInterrupts(); }
  bool InterruptPending() override { return tavik::InterruptPending(); }
  int ProcessId() override;
  WallTime WallNow() override { return std::chrono::system_clock::now(); }
  MonotonicTime MonotonicNow() override { return std::chrono::steady_clock::now(); }
  void Sleep(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

// The name of the Windows mutex that is the machine-wide lock of the hosts file at
// `finalPath` (links followed): one per file, whatever the letter case of its path. Pure,
// every platform.
std::string MachineLockName(std::string_view finalPath);

// The lock file, and the guard file that serialises the breaking of a stale one; both
// live in the directory given to Acquire.
inline constexpr std::string_view kLockFileName = ".tavik.lock";
inline constexpr std::string_view kBreakGuardName = ".tavik.lock.break";

}  // namespace tavik
