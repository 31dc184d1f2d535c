// The process entry: collects the arguments as UTF-8 and ends the process with the status
// of the command.
//
// The process ends at once, without running static destructors or library clean-up: tasks
// that nobody waits for any more (the losers of a parallel race, a cross-check whose answer
// came too late) may still be inside a socket call, and nothing may be torn down under them.
// Every line of output is already written, as the console sinks do not buffer.
#include <cstdlib>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <string>
#include <string_view>
#include <vector>

#include "main/entry.h"
#include "platform/console.h"

#ifdef _WIN32
#include <windows.h>

#include "base/syserror.h"
#include "platform/command_line.h"

// The wide command line, split by the system's own rules; unlike the C runtime's argv it
// never expands wildcards, so an argument such as *.example.com arrives as typed. The split
// is our own: the shell library that offers it would load the window system along with it.
int wmain(int argc, wchar_t** argv) {
  const std::wstring_view line = GetCommandLineW();
  std::vector<std::wstring> words = line.empty() ? std::vector<std::wstring>(argv, argv + argc)
                                                 : tavik::SplitWindowsCommandLine(line);
  std::vector<std::string> args;
  args.reserve(words.size());
  for (const std::wstring& word : words) args.push_back(tavik::WideToUtf8(word));

  tavik::PrepareStandardStreams();
  tavik::Console console{tavik::StdoutSink(), tavik::StderrSink()};
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(tavik::Main(args, console)));
  return 1;  // not reached
}
#else
// gcov writes its counters from an exit handler, which _exit skips, so a coverage build
// writes them here; in any other build nothing defines the function.
extern "C" void __gcov_dump(void) __attribute__((weak));

int main(int argc, char** argv) {
  tavik::PrepareStandardStreams();
  std::vector<std::string> args(argv, argv + argc);
  tavik::Console console{tavik::StdoutSink(), tavik::StderrSink()};
  const int status = tavik::Main(args, console);
  if (__gcov_dump != nullptr) __gcov_dump();
  _exit(status);
}
#endif
