// Recorded command output for the platform tests, kept in testdata/ beside this header.
#pragma once

#include <string>
#include <string_view>

#include "testing/temp_dir.h"

namespace tavik::testing {

inline std::string ReadPlatformTestdata(std::string_view name) {
  std::string path = __FILE__;
  path.erase(path.find_last_of("/\\") + 1);
  path += "testdata/";
  path += name;
#ifdef _WIN32
  // A cross-built test runs under wine, which serves the Unix root as drive Z:.
  if (path.starts_with('/')) path.insert(0, "Z:");
#endif
  return ReadTestFile(path);
}

// The recordings are stored with LF; netsh itself ends its lines with CR LF.
inline std::string WithCRLF(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace tavik::testing
