// The delete commands with their links to the system made replaceable, so that tests can
// run them whole on a scratch hosts file.
#pragma once

#include <string>
#include <vector>

#include "main/hosts_edit.h"
#include "platform/console.h"

namespace tavik {

// runDelete over `env`.
int runDeleteWith(const std::vector<std::string>& args, Console& console,
                  const HostsEnvironment& env);

}  // namespace tavik
