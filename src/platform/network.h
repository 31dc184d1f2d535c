// The machine's network configuration as the resolver needs it: the default IPv4 gateway,
// the interface that carries the default route and that interface's DNS servers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tavik {

struct NetworkInfo {
  // Dotted IPv4 addresses in the order the system lists them; duplicates kept, may be empty.
  std::vector<std::string> DNSServers;
  std::string Gateway;
  std::string Interface;

  bool operator==(const NetworkInfo&) const = default;
};

// The info always comes back, also beside an error: it then holds every field found before
// the step that failed, and the smart default builds its resolver pool from that.
using DiscoverResult = std::pair<NetworkInfo, std::optional<Error>>;

class NetworkDiscoverer {
 public:
  virtual ~NetworkDiscoverer() = default;
  // Reads the configuration afresh on every call; nothing is cached. The names of one
  // command are resolved at once, so several threads may call it at the same time.
  virtual DiscoverResult Discover() = 0;
};

// The system's discoverer: WindowsNetworkDiscoverer over netsh on Windows,
// LinuxNetworkDiscoverer over /proc/net/route and /etc/resolv.conf on Linux.
std::unique_ptr<NetworkDiscoverer> NewNetworkDiscoverer();

}  // namespace tavik
