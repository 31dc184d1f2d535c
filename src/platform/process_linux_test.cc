/*
 * Sets, empties and removes one variable in the test process itself, to pin that GetEnv tells
 * unset from empty and keeps non-ASCII text intact.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/process.h"

namespace tavik {
namespace {

TEST(GetEnvTest, TellsUnsetFromEmpty) {
  const char* name = "TAVIK_TEST_VARIABLE";
  unsetenv(name);
  EXPECT_EQ(GetEnv(name), std::nullopt);
  setenv(name, "", 1);
  EXPECT_EQ(GetEnv(name), std::optional<std::string>(""));
  setenv(name, "värde", 1);
  EXPECT_EQ(GetEnv(name), std::optional<std::string>("värde"));
  unsetenv(name);
}

}  // namespace
}  // namespace tavik
