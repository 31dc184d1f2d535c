// A file's time as the kernel gives it (stat's st_mtim), as a point of the system clock.
#pragma once

#include <time.h>

#include <chrono>

namespace tavik {

inline std::chrono::system_clock::time_point WallTimeOf(const timespec& t) {
  const auto since = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

}  // namespace tavik
