// The instance lock: a file ".tavik.lock" that keeps two runs from editing the hosts file
// at the same time.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace tavik {

class Lock {
 public:
  virtual ~Lock() = default;
  // Removes the lock file; no error when it is already gone.
  virtual Status Release() = 0;
};

// Takes the lock in `dir`, waiting up to 2 seconds for a live lock and breaking a stale one.
Result<std::unique_ptr<Lock>> Acquire(const std::string& dir);

}  // namespace tavik
