// The resolver pool: the ordered, duplicate-free list of DNS servers that the smart default
// asks, the machine's own servers first and then the public resolvers.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network.h"

namespace tavik {

// Queried on port 53, in this order. A constant table, like privateTLDs.
inline constexpr std::array<std::string_view, 6> publicResolvers = {
    "1.1.1.1", "8.8.8.8", "1.0.0.1", "8.8.4.4", "9.9.9.9", "208.67.222.222"};

// For "default" (and an empty mode): the DNS servers of `info` in their order, then
// publicResolvers, each address only at its first appearance (exact text). The direct modes
// get the one kind of server they ask: "local" the DNS servers, "gateway" the gateway,
// "explicit" `explicitServer` (none when empty), the DNS servers without duplicates.
// Never fails.
std::vector<std::string> BuildResolverPool(std::string_view mode, std::string_view explicitServer,
                                           const NetworkInfo& info);

}  // namespace tavik
