#include "main/entry.h"

#include "base/text.h"
#include "main/exceptions.h"
#include "main/runners.h"
#include "main/usage.h"

// The build sets both; these only serve a compile outside it.
#ifndef TAVIK_VERSION
#define TAVIK_VERSION "v0.0.0-dev"
#endif
#ifndef TAVIK_COPYRIGHT_YEAR
#define TAVIK_COPYRIGHT_YEAR "2026"
#endif

namespace tavik {

const std::string_view version = TAVIK_VERSION;
const std::string_view copyrightYear = TAVIK_COPYRIGHT_YEAR;

namespace {

// The command words after lower-casing, compared exactly: no other abbreviation counts.
struct Command {
  std::string_view word;
  Runner Runners::*runner;
};
constexpr Command kCommands[] = {
    {"a", &Runners::add},   {"add", &Runners::add},    {"d", &Runners::del},
    {"del", &Runners::del}, {"delete", &Runners::del},
};

int dispatch(const std::vector<std::string>& args, Console& console, const Runners& runners) {
  std::string banner = "zoHostwarden ";
  banner += version;
  banner += "\nCopyright (c) ";
  banner += copyrightYear;
  banner += " the tavik authors\n\n";
  console.out.Write(banner);

  if (args.size() < 2) {
    printUsage(console.out);
    return 1;
  }
  const std::string word = ToLower(args[1]);
  for (const Command& command : kCommands) {
    if (word == command.word) {
      const std::vector<std::string> rest(args.begin() + 2, args.end());
      return (runners.*command.runner)(rest, console);
    }
  }
  printUsage(console.out);
  return 1;
}

}  // namespace

int Main(const std::vector<std::string>& args, Console& console, const Runners& runners) {
  // The last stop of an exception from a command's steps outside the lock (flags, DNS work);
  // under the lock the hosts-file edit catches its own (main/hosts_edit.cc).
  try {
    return dispatch(args, console, runners);
  } catch (const std::exception& e) {
    printException(console, e);
    return 1;
  }
}

int Main(const std::vector<std::string>& args, Console& console) {
  return Main(args, console, Runners{runAdd, runDelete});
}

}  // namespace tavik
