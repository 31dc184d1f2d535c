/*
 * Feeds fixed path strings to WithoutLongPathPrefix and compares each result exactly, without
 * opening a file.
 */
#include "base/final_path_windows.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

TEST(WithoutLongPathPrefixTest, GivesTheOrdinaryFormWhereThereIsOne) {
  // The bare "\\?\UNC\" row has nothing after "UNC\", so the strict size comparison fails and the
  // path comes back whole instead of as a lone "\\".
  const struct {
    const wchar_t* final_path;
    const wchar_t* want;
  } cases[] = {
      {L"\\\\?\\C:\\Tools\\tavik\\tavik.exe", L"C:\\Tools\\tavik\\tavik.exe"},
      {L"\\\\?\\z:\\", L"z:\\"},
      {L"\\\\?\\UNC\\host\\share\\tavik\\tavik.exe", L"\\\\host\\share\\tavik\\tavik.exe"},
      // No drive letter: only the prefixed form names the volume.
      {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\tavik.exe",
       L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\tavik.exe"},
      {L"\\\\?\\UNC\\", L"\\\\?\\UNC\\"},
      {L"C:\\Tools\\tavik.exe", L"C:\\Tools\\tavik.exe"},
      {L"\\\\host\\share\\tavik.exe", L"\\\\host\\share\\tavik.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithoutLongPathPrefix(c.final_path), c.want);
  }
}

}  // namespace
}  // namespace tavik
