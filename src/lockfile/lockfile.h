// The instance lock: a file ".tavik.lock" beside the program that keeps two of its runs
// from editing the hosts file at the same time, and with it a machine-wide lock of the
// hosts file that keeps out the runs of every other installation too.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace tavik {

class Lock {
 public:
  virtual ~Lock() = default;
  // Gives back the machine-wide lock and removes the lock file; no error when the file is
  // already gone.
  virtual Status Release() = 0;
};

// Takes the lock file in `dir`, then the machine-wide lock of the hosts file `hostsPath`,
// waiting up to 2 seconds in all for live locks and breaking a stale lock file.
Result<std::unique_ptr<Lock>> Acquire(const std::string& dir, const std::string& hostsPath);

// The operating-system services behind the lock (lock_system.h).
class LockSystem;

// Acquire with the given services; Acquire itself uses an OSLockSystem. The returned lock
// releases through `system`, which must outlive it.
Result<std::unique_ptr<Lock>> AcquireWith(const std::string& dir, const std::string& hostsPath,
                                          LockSystem& system);

}  // namespace tavik
