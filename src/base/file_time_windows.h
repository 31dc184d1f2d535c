// A file's time as Windows gives it (a FILETIME), as a point of the system clock.
#pragma once

#include <windows.h>

#include <chrono>

namespace tavik {

inline std::chrono::system_clock::time_point WallTimeOf(const FILETIME& t) {
  // 100-nanosecond intervals between 1601-01-01, the FILETIME epoch, and 1970-01-01.
  constexpr long long kFileTimeUnixEpoch = 116444736000000000LL;
  const long long ticks =
      (static_cast<long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) - kFileTimeUnixEpoch;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<long long, std::ratio<1, 10000000>>(ticks)));
}

}  // namespace tavik
