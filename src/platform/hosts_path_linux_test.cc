#include <gtest/gtest.h>

#include <string>

#include "platform/hosts_path.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

TEST(CheckHostsFileTest, OtherFailuresWrapTheSystemCause) {
  // A path element longer than the file system allows fails for a reason other than absence.
  test::ScopedTempDir dir;
  std::string path = dir.File(std::string(300, 'x'));
  auto got = CheckHostsFile(path);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "accessing hosts file: stat " + path + ": File name too long");
  ASSERT_NE(got.error().cause(), nullptr);
  EXPECT_FALSE(got.error().Is(ErrorKind::kNotExist));
}

}  // namespace
}  // namespace tavik
