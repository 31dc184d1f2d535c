// Discovery over netsh: three runs (route table, interface table, DNS servers of the
// default-route interface) through a runner that tests replace with recorded output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/netsh_parse.h"
#include "platform/network.h"

namespace tavik {

// Runs netsh with the arguments that follow the program name and returns its standard
// output as UTF-8. Fails when netsh cannot be started or ends with a non-zero exit status.
using NetshRunner = std::function<Result<std::string>(const std::vector<std::string>& args)>;

// One netsh run each; failures read "netsh <the run's arguments>: <cause>".
Result<DefaultRoute> windowsDefaultRoute(const NetshRunner& run);
Result<std::string> windowsInterfaceName(const NetshRunner& run, int64_t index);
Result<std::vector<std::string>> windowsDNSServers(const NetshRunner& run, const std::string& name);

// The three steps in order, stopping at the first failure with the fields found so far.
DiscoverResult DiscoverWithNetsh(const NetshRunner& run);

}  // namespace tavik
