// Network discovery on Linux: the default route from the kernel's route table and the DNS
// servers from the resolver configuration.
#pragma once

#include <string>

#include "platform/network.h"

namespace tavik {

class LinuxNetworkDiscoverer : public NetworkDiscoverer {
 public:
  static constexpr const char* kRouteTablePath = "/proc/net/route";
  static constexpr const char* kResolvConfPath = "/etc/resolv.conf";

  // The paths are parameters so that tests can read scratch copies.
  LinuxNetworkDiscoverer(std::string routeTablePath = kRouteTablePath,
                         std::string resolvConfPath = kResolvConfPath);

  // The route row names its interface, so there is no separate name lookup that could fail:
  // an error comes from the route step ("reading default IPv4 route: ...") or from the DNS
  // step ("reading DNS servers for interface %q: ..."). The resolver configuration is
  // system-wide; its servers are taken as those of the default-route interface.
  DiscoverResult Discover() override;

 private:
  std::string routeTablePath_;
  std::string resolvConfPath_;
};

}  // namespace tavik
