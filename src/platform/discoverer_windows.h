// Network discovery on Windows through three runs of netsh.
#pragma once

#include "platform/network.h"

namespace tavik {

// Holds no state: every Discover runs netsh afresh (route table, interface table, DNS
// servers of the default-route interface).
class WindowsNetworkDiscoverer : public NetworkDiscoverer {
 public:
  DiscoverResult Discover() override;
};

}  // namespace tavik
