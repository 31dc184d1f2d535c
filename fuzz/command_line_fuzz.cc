// The splitter of Windows command lines, over any line (each input byte one character).
//
// Properties: the arguments are those of a plain reading of the documented rules, written
// here character by character with one flag for "inside quotes"; and arguments quoted by
// the documented way of building a command line come back from it as they went in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/command_line.h"

namespace tavik::fuzz {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The rules, read one character at a time. The program name runs to the next quote when
// the line begins with one, else to the first blank, backslashes as they are. After it, a
// run of backslashes is literal unless a quote follows it: then each pair gives one, and an
// odd one left over makes the quote literal; any other quote opens or closes quoting, and a
// quote right after a closing one is a literal quote. Blanks outside quotes end an argument.
std::vector<std::wstring> Reference(const std::wstring& line) {
  std::vector<std::wstring> args(1);
  size_t i = 0;
  if (!line.empty() && line[0] == L'"') {
    for (i = 1; i < line.size() && line[i] != L'"'; ++i) args[0] += line[i];
    ++i;  // past the closing quote, or past the end
  } else {
    for (; i < line.size() && !IsBlank(line[i]); ++i) args[0] += line[i];
  }
  bool inArg = false, quoted = false;
  std::wstring arg;
  while (i < line.size()) {
    const wchar_t c = line[i];
    if (IsBlank(c) && !quoted) {
      if (inArg) args.push_back(arg);
      arg.clear();
      inArg = false;
      ++i;
      continue;
    }
    inArg = true;
    if (c == L'\\') {
      size_t n = 0;
      for (; i < line.size() && line[i] == L'\\'; ++i) ++n;
      const bool quoteFollows = i < line.size() && line[i] == L'"';
      arg.append(quoteFollows ? n / 2 : n, L'\\');
      if (quoteFollows && n % 2 == 1) {
        arg += L'"';  // the escaped quote
        ++i;
      }
      continue;
    }
    ++i;
    if (c != L'"') {
      arg += c;
    } else if (!quoted) {
      quoted = true;
    } else {
      quoted = false;
      if (i < line.size() && line[i] == L'"') {
        arg += L'"';
        ++i;
      }
    }
  }
  if (inArg) args.push_back(arg);
  return args;
}

// The documented way to pass an argument through: in quotes, each quote escaped, and the
// backslashes before a quote (or before the closing quote) doubled.
std::wstring QuoteArgument(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

std::string Show(const std::vector<std::wstring>& args) {
  std::string out;
  for (const std::wstring& arg : args) {
    out += "  [";
    for (wchar_t c : arg) out += c < 0x80 ? static_cast<char>(c) : '?';
    out += "]\n";
  }
  return out;
}

void RunOne(const uint8_t* data, size_t size) {
  const std::wstring line(data, data + size);
  const std::vector<std::wstring> got = SplitWindowsCommandLine(line);
  const std::vector<std::wstring> want = Reference(line);
  Check(got == want, "the line splits by the documented rules", Show(got) + "--\n" + Show(want));

  // The arguments again, each quoted, after a program name without blanks or quotes.
  std::wstring built = L"tavik.exe";
  for (size_t i = 1; i < got.size(); ++i) built += L" " + QuoteArgument(got[i]);
  std::vector<std::wstring> back = SplitWindowsCommandLine(built);
  back[0] = got[0];
  Check(back == got, "quoted arguments come back as they were", Show(back) + "--\n" + Show(got));
}

}  // namespace
}  // namespace tavik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavik::fuzz::RunOne(data, size);
  return 0;
}
