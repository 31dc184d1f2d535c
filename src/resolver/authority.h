// Stages 1 and 2 of the smart default: find the deepest zone of a host name that has name
// servers (an NS query for every label level at every pool resolver at once), then ask that
// zone's name servers directly, without recursion, for the A records.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sink.h"
#include "resolver/context.h"

namespace tavik {

// The host name itself first, then each shorter suffix down to the last two labels; the
// top-level label alone is never a level. One final "." is removed first, and empty labels
// count like any other. Empty for a name of fewer than two labels.
std::vector<std::string> ExtractLabelLevels(std::string_view hostname);

// The outcome of one NS query.
struct NSResult {
  std::string LabelLevel;  // the level asked for, as it came from the level list
  std::string Resolver;    // the server asked, as it came from the resolver list
  // Name-server names from the answer section with their final ".", in answer order,
  // duplicates kept.
  std::vector<std::string> NSRecords;
  // The last CNAME target of the answer section without its final "."; empty if none.
  std::string CNAMETarget;
  // Why the query failed; none on success and on a name error. When set, NSRecords and
  // CNAMETarget are empty.
  std::optional<Error> Err;
};

// One recursive NS query for `level` at `resolver` under its own deadline one `timeout`
// ahead of now. Never fails as a call: every failure lands in Err.
NSResult queryNS(const Context& ctx, const std::string& resolver, const std::string& level,
                 std::chrono::nanoseconds timeout);

// queryNS for every pair of resolver and level at once, one task per pair started in pool
// order. Returns exactly one result per pair in order of arrival, once every task has
// delivered, and then writes one trace line per level. Empty, with nothing traced, when either
// list is empty.
std::vector<NSResult> ParallelNSFanOut(const Context& ctx, TextSink& trace,
                                       const std::vector<std::string>& resolvers,
                                       const std::vector<std::string>& levels,
                                       std::chrono::nanoseconds timeout);

// The chosen zone and its name servers.
struct AuthoritativeNS {
  std::string Zone;
  // Distinct, sorted ascending in byte order, each with its final "."; never empty.
  std::vector<std::string> Nameservers;

  bool operator==(const AuthoritativeNS&) const = default;
};

// The deepest level (most labels; among equals the one that sorts last) at which any result
// holds NS records, with the union of the names reported there; none when no result holds
// a name server.
std::optional<AuthoritativeNS> SelectAuthoritativeNS(const std::vector<NSResult>& results);

// The address to send queries for a name server to: the name itself (one final "." removed)
// when it is an IP literal or an IP with a port, otherwise the first address that the
// resolvers, asked one after another, return for it.
Result<std::string> resolveNSHostname(const Context& ctx, const std::string& nameserver,
                                      const std::vector<std::string>& resolvers,
                                      std::chrono::nanoseconds timeout);

// A usable authoritative answer: either addresses (and no CNAME target) or a CNAME target
// (and no addresses), with the name server that gave it as listed in Nameservers.
struct AuthoritativeAnswer {
  std::vector<std::string> Addresses;
  std::string CNAMETarget;
  std::string Nameserver;

  bool operator==(const AuthoritativeAnswer&) const = default;
};

// Asks the authority's name servers one after another, without recursion, for the A records
// of `hostname`; the resolvers serve only to find the name servers' addresses. The first
// name server that gives a usable answer decides. Every failure of a single name server is
// silent; the errors are the invalid host name, the builder's refusal and the failure of
// every name server (authority_test.cc pins the texts).
Result<AuthoritativeAnswer> QueryAuthoritative(const Context& ctx, TextSink& trace,
                                               const AuthoritativeNS& authority,
                                               const std::string& hostname,
                                               std::chrono::nanoseconds timeout,
                                               const std::vector<std::string>& resolvers);

}  // namespace tavik
