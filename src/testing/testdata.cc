/*
 * Loads recordings through ReadTestFile, which throws on a missing one, and expands line ends.
 */
#include "testing/testdata.h"

#include "testing/temp_dir.h"

namespace tavik::test {

std::string ReadPlatformTestdata(std::string_view name) {
  std::string path = TAVIK_PLATFORM_TESTDATA "/";
  path += name;
  return ReadTestFile(path);
}

std::string WithCRLF(std::string_view text) {
  std::string out;
  for (char c : text) {
    // An existing "\r\n" would become "\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace tavik::test
