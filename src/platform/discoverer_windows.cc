/*
 * Binds the netsh discovery to the real runner and supplies the Windows version of the discoverer
 * factory.
 */
#include "platform/discoverer_windows.h"

#include "platform/netsh_discovery.h"
#include "platform/network_windows.h"

namespace tavik {

DiscoverResult WindowsNetworkDiscoverer::Discover() { return DiscoverWithNetsh(RunNetsh); }

std::unique_ptr<NetworkDiscoverer> NewNetworkDiscoverer() {
  return std::make_unique<WindowsNetworkDiscoverer>();
}

}  // namespace tavik
