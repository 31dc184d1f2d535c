#include "main/hosts_edit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/expected_texts.h"
#include "testing/scratch_install.h"
#include "testing/string_sink.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

using testing::kEndLine;
using testing::kStartLine;
using testing::ReadTestFile;
using testing::StringSink;
using testing::WriteTestFile;

class HostsEditTest : public ::testing::Test {
 protected:
  int run(const std::function<void(HostsFile&)>& edit, const std::function<int()>& report) {
    Console console{out_, err_};
    return editHostsFile(console, install_.hostsEnvironment(), edit, report);
  }
  bool locked() const { return std::filesystem::exists(install_.lockPath()); }
  bool binEmpty() const { return install_.leftovers().empty(); }

  testing::ScratchInstall install_;
  std::string hosts_ = install_.hostsPath();
  StringSink out_, err_;
};

TEST_F(HostsEditTest, EditsWritesThenReportsUnderTheLock) {
  WriteTestFile(hosts_, std::string("p\n") + kStartLine + "10.0.0.1\told.test\n" + kEndLine);
  bool lockedDuringReport = false;
  bool writtenBeforeReport = false;
  const int status = run(
      [&](HostsFile& file) {
        EXPECT_TRUE(locked());
        EXPECT_EQ(file.ManagedContent.size(), 1u);
        file.ManagedContent.clear();
      },
      [&] {
        lockedDuringReport = locked();
        writtenBeforeReport = ReadTestFile(hosts_) == "p\n";
        out_.Write("report\n");
        return 7;
      });
  EXPECT_EQ(status, 7);  // the report's status is the command's
  EXPECT_TRUE(lockedDuringReport);
  EXPECT_TRUE(writtenBeforeReport);
  EXPECT_EQ(out_.text(), "report\n");
  EXPECT_EQ(err_.text(), "");
  EXPECT_TRUE(binEmpty());  // lock released, backup removed
}

TEST_F(HostsEditTest, AFailedReadEndsWithOneErrorLineAndReleasesTheLock) {
  WriteTestFile(hosts_, std::string(kStartLine) + "10.0.0.1\tx\n");
  bool edited = false, reported = false;
  const int status = run([&](HostsFile&) { edited = true; },
                         [&] {
                           reported = true;
                           return 0;
                         });
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(edited);
  EXPECT_FALSE(reported);
  EXPECT_EQ(err_.text(),
            "Error: managed block is corrupt: start marker found at line 1 but no end marker\n");
  EXPECT_TRUE(binEmpty());
}

}  // namespace
}  // namespace tavik
