// The smart default resolution: a pool of resolvers finds the name's deepest zone, that
// zone's name servers answer without recursion (following CNAMEs up to 10 hops), the answer
// is checked against the machine's own DNS servers for split-horizon DNS, and the whole pool
// is asked at once whenever the authoritative path fails.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sink.h"
#include "platform/network.h"
#include "resolver/authority.h"
#include "resolver/context.h"

namespace tavik {

// CNAME hops followed from the user's host name; a pass deeper than this is refused.
inline constexpr int kMaxCNAMEDepth = 10;

// Builds the resolver pool from the discovered network; the system's is the "default" pool.
using ResolverPoolBuilder = std::function<std::vector<std::string>(const NetworkInfo&)>;

// Resolves one host name: discovery (its error ignored), the pool, its trace line and the
// first pass. The second form lets tests put servers of their own in place of the pool.
Result<std::vector<std::string>> resolveDefaultEntry(const std::string& hostname,
                                                     std::chrono::nanoseconds timeout,
                                                     NetworkDiscoverer& discoverer,
                                                     TextSink& trace);
Result<std::vector<std::string>> resolveDefaultEntry(const std::string& hostname,
                                                     std::chrono::nanoseconds timeout,
                                                     NetworkDiscoverer& discoverer, TextSink& trace,
                                                     const ResolverPoolBuilder& buildPool);

// One pass for `hostname`, `depth` CNAME hops below the user's host name: Stage 1, Stage 2
// through resolveAuthoritative, and Stage 3 when no zone was found or Stage 2 failed.
Result<std::vector<std::string>> resolveDefault(const std::string& hostname,
                                                const std::vector<std::string>& pool,
                                                const std::vector<std::string>& localResolvers,
                                                int depth, std::chrono::nanoseconds timeout,
                                                TextSink& trace);

// Stages 2 and 2.5 of a pass: the authoritative query, with the local resolvers asked for the
// same name at the same time; a CNAME target starts a new pass one hop deeper.
Result<std::vector<std::string>> resolveAuthoritative(
    const Context& ctx, const AuthoritativeNS& authority, const std::string& hostname,
    const std::vector<std::string>& pool, int depth, const std::vector<std::string>& localResolvers,
    std::chrono::nanoseconds timeout, TextSink& trace);

// `err` with advice appended when the last label of `hostname` (one final "." ignored,
// compared lower-cased) is a private top-level label; otherwise `err` unchanged.
Error addPrivateTLDHint(const std::string& hostname, Error err);

}  // namespace tavik
