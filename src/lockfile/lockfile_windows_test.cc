#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "lockfile/lock_system.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

// A holder that ends without giving the machine-wide lock back leaves it abandoned, and the
// next claim takes it over. A thread stands for the process: the system abandons a mutex
// whose owning thread ends, which is how it abandons those of a process that dies.
TEST(MachineLockTest, AHolderThatEndsWithoutReleasingLeavesItFree) {
  test::ScopedTempDir dir;
  const std::string hosts = dir.File("hosts");
  test::WriteTestFile(hosts, "");
  OSLockSystem os;
  bool held = false;
  std::thread([&] {
    Result<std::unique_ptr<MachineLock>> claimed = os.TryClaimMachineLock(hosts);
    held = claimed && *claimed;
    // Never released: the claim's handle stays open with the thread gone.
    if (held) (void)claimed->release();
  }).join();
  ASSERT_TRUE(held);
  Result<std::unique_ptr<MachineLock>> again = os.TryClaimMachineLock(hosts);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, nullptr);
}

}  // namespace
}  // namespace tavik
