// Splitting a Windows command line into its arguments, by the rules of the system's own
// parser (CommandLineToArgvW), without loading the shell library that provides it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavik {

// The program name first: up to the next quote when the line begins with one, else up to
// the first blank or tab, backslashes as they are. Then each argument, separated by blanks
// and tabs: quotes group and are removed; 2n backslashes before a quote become n and the
// quote groups, 2n+1 become n and a literal quote; a quote right after a closing quote is a
// literal quote; other backslashes stay. Blanks and tabs at the end make no argument.
std::vector<std::wstring> SplitWindowsCommandLine(std::wstring_view line);

}  // namespace tavik
