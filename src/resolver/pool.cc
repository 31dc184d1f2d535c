/*
 * Builds the list of DNS servers to ask from a mode, an explicit server and the machine's network
 * settings. The branches feed one builder that drops repeats, so the order of the add calls is the
 * order of the result.
 */
#include "resolver/pool.h"

#include <set>

#include "resolver/parse.h"

namespace tavik {
namespace {

// Appends addresses at their first appearance only.
class PoolBuilder {
 public:
  void add(std::string_view address) {
    // The set decides and the vector keeps the order.
    if (seen_.emplace(address).second) pool_.emplace_back(address);
  }
  std::vector<std::string> take() { return std::move(pool_); }

 private:
  std::set<std::string, std::less<>> seen_;
  std::vector<std::string> pool_;
};

}  // namespace

std::vector<std::string> BuildResolverPool(std::string_view mode, std::string_view explicitServer,
                                           const NetworkInfo& info) {
  PoolBuilder pool;
  // An empty explicit server or gateway means there is none.
  if (mode == kModeExplicit) {
    if (!explicitServer.empty()) pool.add(explicitServer);
  } else if (mode == kModeGateway) {
    if (!info.Gateway.empty()) pool.add(info.Gateway);
  } else {
    for (const std::string& server : info.DNSServers) pool.add(server);
    // A mode that matches no constant ends up here and gets the public servers too.
    if (mode != kModeLocal) {
      for (std::string_view server : publicResolvers) pool.add(server);
    }
  }
  return pool.take();
}

}  // namespace tavik
