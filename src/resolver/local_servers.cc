/*
 * Walks the server list in order and treats an error and an empty answer alike, moving on to the
 * next server in both cases.
 */
#include "resolver/local_servers.h"

#include <utility>

#include "base/error.h"
#include "resolver/fallback.h"

namespace tavik {

std::chrono::nanoseconds effectiveTimeout(std::chrono::nanoseconds timeout) {
  return timeout > std::chrono::nanoseconds::zero() ? timeout : kDefaultQueryTimeout;
}

LocalAnswer queryLocalResolvers(const Context& ctx, const std::vector<std::string>& localResolvers,
                                const std::string& hostname, std::chrono::nanoseconds timeout) {
  const std::chrono::nanoseconds t = effectiveTimeout(timeout);
  for (const std::string& server : localResolvers) {
    Result<std::vector<std::string>> ips = [&] {
      // Made anew for each server, so one that used up its t leaves the next a full t, within what
      // ctx allows.
      auto [derived, cancel] = WithTimeout(ctx, t);
      return queryA(derived, server, hostname, t);
    }();
    if (ips && !ips->empty()) return LocalAnswer{std::move(*ips), server};
  }
  return LocalAnswer{};
}

}  // namespace tavik
