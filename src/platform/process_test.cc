/*
 * Checks ExecutablePath and ProcessId against the running test binary itself, so the path test
 * passes only in an executable whose name without extension is platform_tests.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavik {
namespace {

TEST(ProcessTest, ExecutablePathNamesThisTestBinary) {
  auto path = ExecutablePath();
  ASSERT_TRUE(path.has_value()) << path.error().message();
  std::filesystem::path p(*path);
  EXPECT_TRUE(p.is_absolute()) << *path;
  EXPECT_EQ(p.stem().string(), "platform_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(p)) << *path;
}

TEST(ProcessTest, ProcessIdIsPositive) { EXPECT_GT(ProcessId(), 0); }

}  // namespace
}  // namespace tavik
