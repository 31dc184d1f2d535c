/*
 * Runs SplitWindowsCommandLine over a table of command lines and compares the whole argument list,
 * program name included, so a missing, extra or reordered argument fails.
 */
#include "platform/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tavik {
namespace {

using testing::ElementsAreArray;

// The line for a failure message, with every character outside ASCII as "?".
std::string Shown(std::wstring_view line) {
  // Gives one character for each wchar_t, so positions still match the line: the last case shows
  // as "t ?berall".
  std::string out;
  for (wchar_t c : line) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

TEST(SplitWindowsCommandLineTest, Rules) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> args;
  };
  // Backslashes and quotes are escaped once more for C++. The row with seven backslashes in its
  // line stands for three and a quote: one backslash stays, the odd one makes the quote literal.
  const Case cases[] = {
      {L"tavik.exe", {L"tavik.exe"}},
      {L"tavik.exe  add\t-host  a,b  ", {L"tavik.exe", L"add", L"-host", L"a,b"}},
      // The program name: quotes group, backslashes stay, no escapes.
      {L"\"C:\\Program Files\\tavik.exe\" add", {L"C:\\Program Files\\tavik.exe", L"add"}},
      {L"C:\\tools\\tavik.exe\\ x", {L"C:\\tools\\tavik.exe\\", L"x"}},
      {L"\"C:\\a b\\t.exe", {L"C:\\a b\\t.exe"}},
      // Wildcards arrive as typed.
      {L"t *.example.com", {L"t", L"*.example.com"}},
      {L"t \"\" x", {L"t", L"", L"x"}},
      {L"t \"a b\"c d", {L"t", L"a bc", L"d"}},
      {L"t a\\b c\\\\", {L"t", L"a\\b", L"c\\\\"}},
      {L"t a\\\"b", {L"t", L"a\"b"}},
      {L"t a\\\\\"b c\"", {L"t", L"a\\b c"}},
      {L"t a\\\\\\\"b", {L"t", L"a\\\"b"}},
      {L"t \"a\"\"b\"", {L"t", L"a\"b"}},
      {L"t \"\"\"", {L"t", L"\""}},
      {L"t \"unclosed arg", {L"t", L"unclosed arg"}},
      {L"t \u00dcberall", {L"t", L"\u00dcberall"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(SplitWindowsCommandLine(c.line), ElementsAreArray(c.args)) << Shown(c.line);
  }
}

}  // namespace
}  // namespace tavik
