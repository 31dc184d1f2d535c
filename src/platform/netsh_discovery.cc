/*
 * Finds gateway, interface name and DNS servers by running netsh three times and parsing each
 * output. The steps depend on each other: the route gives the interface index, the index gives the
 * name, and the name selects the servers. Errors carry up to two prefixes, the inner one for the
 * netsh run and the outer one for the step; a parser's error gets the outer one alone.
 */
#include "platform/netsh_discovery.h"

#include <utility>

#include "base/text.h"

namespace tavik {

Result<DefaultRoute> windowsDefaultRoute(const NetshRunner& run) {
  Result<std::string> output = run({"interface", "ipv4", "show", "route"});
  if (!output) return FailWrap("netsh interface ipv4 show route", std::move(output.error()));
  return ParseDefaultRoute(*output);
}

Result<std::string> windowsInterfaceName(const NetshRunner& run, int64_t index) {
  Result<std::string> output = run({"interface", "ipv4", "show", "interfaces"});
  if (!output) {
    return FailWrap("netsh interface ipv4 show interfaces", std::move(output.error()));
  }
  return ParseInterfaceName(*output, index);
}

Result<std::vector<std::string>> windowsDNSServers(const NetshRunner& run,
                                                   const std::string& name) {
  // The name travels as one argument, blanks and all; the runner quotes it for the child.
  Result<std::string> output = run({"interface", "ipv4", "show", "dnsservers", "name=" + name});
  if (!output) {
    return FailWrap("netsh interface ipv4 show dnsservers", std::move(output.error()));
  }
  return ParseDNSServers(*output);
}

DiscoverResult DiscoverWithNetsh(const NetshRunner& run) {
  NetworkInfo info;
  Result<DefaultRoute> route = windowsDefaultRoute(run);
  if (!route) {
    // Nothing is filled in yet, so the info returned here is empty.
    return {info, Error::Wrap("reading default IPv4 route", std::move(route.error()))};
  }
  info.Gateway = route->Gateway;

  Result<std::string> name = windowsInterfaceName(run, route->Index);
  if (!name) {
    // The gateway is already set and goes back with the error.
    return {info, Error::Wrap("resolving interface name for index " + std::to_string(route->Index),
                              std::move(name.error()))};
  }
  info.Interface = *name;

  Result<std::vector<std::string>> servers = windowsDNSServers(run, info.Interface);
  if (!servers) {
    return {info, Error::Wrap("reading DNS servers for interface " + Quote(info.Interface),
                              std::move(servers.error()))};
  }
  // An empty list is a success too: an interface may have no servers.
  info.DNSServers = std::move(*servers);
  return {std::move(info), std::nullopt};
}

}  // namespace tavik
