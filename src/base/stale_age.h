// How long a file that a run of ours leaves beside the hosts file or the program may stand
// before it counts as left by a run that was killed.
#pragma once

#include <chrono>

namespace tavik {

// A lock file older than this is broken, and a temporary file older than this is removed:
// one age, so that a temporary file goes no sooner than the lock of the run that made it
// could be taken over.
inline constexpr std::chrono::seconds kStaleAge{120};

}  // namespace tavik
