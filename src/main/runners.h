// The command runners. Each takes the arguments after the command word, in their order and
// letter case, writes its report and errors to the console, and returns the exit status
// of the process: 0 on success, 1 on any failure.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"

namespace tavik {

int runAdd(const std::vector<std::string>& args, Console& console);
// Removal by name, or for a first argument of "all" or "a" the emptying of the block.
int runDelete(const std::vector<std::string>& args, Console& console);

}  // namespace tavik
