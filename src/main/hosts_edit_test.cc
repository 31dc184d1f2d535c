#include "main/hosts_edit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "base/stale_age.h"
#include "testing/expected_texts.h"
#include "testing/scratch_install.h"
#include "testing/string_sink.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

using test::kEndLine;
using test::kStartLine;
using test::ReadTestFile;
using test::StringSink;
using test::WriteTestFile;

class HostsEditTest : public testing::Test {
 protected:
  int run(const std::function<void(HostsFile&)>& edit, const std::function<int()>& report) {
    Console console{out_, *errSink_};
    return editHostsFile(console, install_.hostsEnvironment(), edit, report);
  }
  bool locked() const { return std::filesystem::exists(install_.lockPath()); }
  bool binEmpty() const { return install_.leftovers().empty(); }

  test::ScratchInstall install_;
  std::string hosts_ = install_.hostsPath();
  StringSink out_, err_;
  TextSink* errSink_ = &err_;
};

// Standard error that notes whether the lock file existed at each line.
class LockWatchingSink final : public TextSink {
 public:
  explicit LockWatchingSink(std::function<bool()> locked) : locked_(std::move(locked)) {}
  void Write(std::string_view utf8) override {
    text.append(utf8);
    lockedAtEveryLine = lockedAtEveryLine && locked_();
  }
  std::string text;
  bool lockedAtEveryLine = true;

 private:
  std::function<bool()> locked_;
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

// The temporary files that killed runs left beside the hosts file go under the lock, before
// the read; one young enough to be a live run's stays.
TEST_F(HostsEditTest, RemovesStaleTemporaryFilesUnderTheLock) {
  const std::filesystem::path etc = std::filesystem::path(hosts_).parent_path();
  const std::filesystem::path stale = etc / ".tavik-tmp-7";
  const std::filesystem::path young = etc / ".tavik-tmp-8";
  WriteTestFile(hosts_, "p\n");
  WriteTestFile(stale.string(), "");
  WriteTestFile(young.string(), "");
  std::filesystem::last_write_time(
      stale, std::filesystem::file_time_type::clock::now() - kStaleAge - std::chrono::minutes(1));
  bool goneBeforeRead = false;
  const int status =
      run([&](HostsFile&) { goneBeforeRead = locked() && !std::filesystem::exists(stale); },
          [] { return 0; });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(goneBeforeRead);
  EXPECT_TRUE(std::filesystem::exists(young));
  EXPECT_EQ(err_.text(), "");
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

// Exceptions of the standard library end the command like any other error: one line,
// written while the lock is still held, and nothing left behind.
TEST_F(HostsEditTest, ExceptionsUnderTheLockEndWithOneErrorLine) {
  struct Case {
    const char* name;
    bool inReport;
    std::function<void()> raise;
    std::string err;
  };
  const Case cases[] = {
      {"edit out of memory", false, [] { throw std::bad_alloc(); }, "Error: out of memory\n"},
      {"report out of memory", true, [] { throw std::bad_alloc(); }, "Error: out of memory\n"},
      {"edit, other", false, [] { throw std::length_error("basic_string::_M_create"); },
       "Error: basic_string::_M_create\n"},
  };
  const std::string before = std::string(kStartLine) + "10.0.0.1\tx\n" + kEndLine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTestFile(hosts_, before);
    LockWatchingSink err([this] { return locked(); });
    errSink_ = &err;
    const int status = run(
        [&](HostsFile& file) {
          file.ManagedContent.clear();
          if (!c.inReport) c.raise();
        },
        [&] {
          c.raise();
          return 0;
        });
    errSink_ = &err_;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.text, c.err);
    EXPECT_TRUE(err.lockedAtEveryLine);
    EXPECT_EQ(ReadTestFile(hosts_), c.inReport ? std::string() : before);
    EXPECT_TRUE(binEmpty());
  }
}

// Another program that writes the hosts file while an edit runs (here in place, by
// appending, between the read and the write) makes the whole edit run again from a fresh
// read: its line survives, under the same lock; one that keeps doing so gets a clear error
// and the file as it wrote it. (On Windows the file is open without sharing writes while the
// edit runs, so there the other program is refused and nothing changes under the edit.)
TEST_F(HostsEditTest, AFileChangedMeanwhileIsEditedAgainFromAFreshRead) {
  const std::string before = std::string("p\n") + kStartLine + "10.0.0.1\told.test\n" + kEndLine;
  for (int changes : {1, kEditAttempts - 1, kEditAttempts}) {
    SCOPED_TRACE(changes);
    WriteTestFile(hosts_, before);
    StringSink out, err;
    Console console{out, err};
    int edits = 0, written = 0;
    const int status = editHostsFile(
        console, install_.hostsEnvironment(),
        [&](HostsFile& file) {
          EXPECT_TRUE(locked());
          if (++edits <= changes) {
            std::ofstream other(hosts_, std::ios::binary | std::ios::app);
            if (other << "10.9.9." << edits << "\tappended.test\n" << std::flush) ++written;
          }
          file.ManagedContent.clear();
        },
        [&] {
          out.Write("report\n");
          return 0;
        });
    std::string appended = before;
    for (int i = 1; i <= written; ++i) {
      appended += "10.9.9." + std::to_string(i) + "\tappended.test\n";
    }
    if (written < kEditAttempts) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(edits, written + 1);
      EXPECT_EQ(out.text(), "report\n");
      EXPECT_EQ(err.text(), "");
      EXPECT_EQ(ReadTestFile(hosts_), appended.substr(0, 2) + appended.substr(before.size()));
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(edits, kEditAttempts);
      EXPECT_EQ(out.text(), "");
      EXPECT_EQ(err.text(), "Error: editing hosts file " + hosts_ +
                                ": another program changed it during each of 3 attempts; it is "
                                "left as that program wrote it\n");
      EXPECT_EQ(ReadTestFile(hosts_), appended);
    }
    EXPECT_TRUE(binEmpty());
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(hosts_).parent_path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tavik-tmp-"));
    }
  }
}

}  // namespace
}  // namespace tavik
