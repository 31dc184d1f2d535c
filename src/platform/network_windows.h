// Running netsh: finding it on the search path, building its command line, collecting its
// output and decoding that output to UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavik {

// One argument as the child's command-line parser (CommandLineToArgvW and the C runtime's
// argv) will read it back: in double quotes when it is empty or holds a blank, tab, LF, VT
// or quote, with the backslashes before a quote, and before the closing quote, doubled.
std::wstring QuoteWindowsArgument(std::wstring_view arg);
// The quoted arguments joined by blanks.
std::wstring BuildCommandLine(const std::vector<std::wstring>& argv);

// The full paths where `file` would be in the directories of a PATH value, in order.
// Quotes around a directory are removed; empty and relative entries are skipped.
std::vector<std::wstring> SearchPathCandidates(std::wstring_view pathValue, std::wstring_view file);

// Runs netsh.exe from the first directory of PATH that holds it, with `args` (UTF-8) after
// the program name, and returns its standard output converted to UTF-8. The failure cause
// is the system's message when netsh is not found or cannot be started, and
// "exit status N" when it ends with a non-zero status.
Result<std::string> RunNetsh(const std::vector<std::string>& args);

}  // namespace tavik
