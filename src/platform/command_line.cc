#include "platform/command_line.h"

namespace tavik {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

void SkipBlanks(std::wstring_view& rest) {
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
}

// One argument after the program name; `rest` begins at its first character.
std::wstring TakeArgument(std::wstring_view& rest) {
  std::wstring arg;
  size_t backslashes = 0;
  // Quotes seen in the current run of quotes, counting an opening one still open: odd
  // while inside quotes.
  size_t quotes = 0;
  while (!rest.empty() && !(IsBlank(rest.front()) && quotes == 0)) {
    const wchar_t c = rest.front();
    rest.remove_prefix(1);
    if (c == L'\\') {
      arg += c;
      ++backslashes;
      continue;
    }
    if (c != L'"') {
      arg += c;
      backslashes = 0;
      continue;
    }
    // Half the backslashes before the quote stay; an odd one out makes it literal.
    arg.resize(arg.size() - backslashes / 2 - backslashes % 2);
    if (backslashes % 2 == 1) {
      arg += L'"';
    } else {
      ++quotes;
    }
    backslashes = 0;
    // A run of quotes: every third is a literal quote.
    while (!rest.empty() && rest.front() == L'"') {
      rest.remove_prefix(1);
      if (++quotes == 3) {
        arg += L'"';
        quotes = 0;
      }
    }
    if (quotes == 2) quotes = 0;
  }
  return arg;
}

}  // namespace

std::vector<std::wstring> SplitWindowsCommandLine(std::wstring_view line) {
  std::vector<std::wstring> args;
  std::wstring_view rest = line;
  size_t end = 0;
  if (!rest.empty() && rest.front() == L'"') {
    end = rest.find(L'"', 1);
    args.emplace_back(rest.substr(1, end == std::wstring_view::npos ? end : end - 1));
    rest.remove_prefix(end == std::wstring_view::npos ? rest.size() : end + 1);
  } else {
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    args.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  SkipBlanks(rest);
  while (!rest.empty()) {
    args.push_back(TakeArgument(rest));
    SkipBlanks(rest);
  }
  return args;
}

}  // namespace tavik
