// The machine's own DNS servers asked one after another until one returns addresses: the
// whole work of the local mode, and the smart default's split-horizon cross-check. Beside it
// the timeout rule that every mode, and this walk itself, applies before the first query.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "resolver/context.h"

namespace tavik {

// Every mode asks with this timeout when it is given zero or less.
inline constexpr std::chrono::nanoseconds kDefaultQueryTimeout = std::chrono::seconds(3);
// `timeout`, or kDefaultQueryTimeout in place of zero or less.
std::chrono::nanoseconds effectiveTimeout(std::chrono::nanoseconds timeout);

struct LocalAnswer {
  std::vector<std::string> IPs;  // empty when no local server returned addresses
  std::string Source;            // the server that returned them, empty when none did
};

// Asks the local servers in order, each under its own context derived from `ctx` with a
// deadline one `timeout` ahead, until one returns addresses. Never fails: the causes are
// dropped. Writes no trace, so it may run on a task of its own.
LocalAnswer queryLocalResolvers(const Context& ctx, const std::vector<std::string>& localResolvers,
                                const std::string& hostname, std::chrono::nanoseconds timeout);

}  // namespace tavik
