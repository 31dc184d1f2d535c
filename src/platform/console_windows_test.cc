#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/syserror.h"
#include "platform/console.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

// Redirected output is not a console: the UTF-8 bytes go to the file unchanged, with no
// code-page conversion and no line-end translation.
TEST(ConsoleWindowsTest, RedirectedOutputIsUtf8Bytes) {
  test::ScopedTempDir dir;
  const std::string path = dir.File("err.txt");
  HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_TRUE(SetStdHandle(STD_ERROR_HANDLE, file));

  const std::string text = "[dns] a \xC3\x97 b \xE2\x86\x92 c\n\xF0\x9F\x98\x80\r\n";
  StderrSink().Write(text);
  StderrSink().Write("");
  StderrSink().Write("second\n");

  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(file);
  EXPECT_EQ(test::ReadTestFile(path), text + "second\n");
}

}  // namespace
}  // namespace tavik
