// The program's entry: banner, choice of the command from the first argument, exit status.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace tavik {

// Texts fixed when the program is built, shown in the banner.
extern const std::string_view version;
extern const std::string_view copyrightYear;

using Runner = std::function<int(const std::vector<std::string>& args, Console& console)>;

// The runner behind each command; tests put their own in place.
struct Runners {
  Runner add;
  Runner del;
};

// Runs one command. `args` is the whole command line, element 0 the program path and
// element 1 the command word. Writes the banner first, then either hands the arguments
// after the word to its runner or writes the usage text; returns the exit status.
int Main(const std::vector<std::string>& args, Console& console, const Runners& runners);
// The same with the real runners (runAdd and runDelete).
int Main(const std::vector<std::string>& args, Console& console);

}  // namespace tavik
