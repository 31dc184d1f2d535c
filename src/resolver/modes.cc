/*
 * Picks a resolving strategy by comparing the mode string and passes its outcome back, adding one
 * result line to the trace when there are addresses. The Resolve that takes `verbose` only chooses
 * the sink and calls the other one, which does the choosing. The local and gateway modes run
 * discovery first and send no query if it fails; the explicit mode goes straight to its server.
 * The direct modes put the timeout through effectiveTimeout before they ask.
 */
#include "resolver/modes.h"

#include "base/text.h"
#include "platform/console.h"
#include "resolver/fallback.h"
#include "resolver/local_servers.h"
#include "resolver/parse.h"
#include "resolver/smart.h"

namespace tavik {
namespace {

using Addresses = std::vector<std::string>;

}  // namespace

Result<Addresses> Resolve(const std::string& hostname, const std::string& mode,
                          const std::string& server, std::chrono::nanoseconds timeout, bool verbose,
                          NetworkDiscoverer& discoverer) {
  DiscardSink discard;
  // The cast gives both arms the type TextSink, so `trace` refers to the chosen sink itself and
  // not to a copy.
  TextSink& trace = verbose ? StderrSink() : static_cast<TextSink&>(discard);
  return Resolve(hostname, mode, server, timeout, discoverer, trace);
}

Result<Addresses> Resolve(const std::string& hostname, const std::string& mode,
                          const std::string& server, std::chrono::nanoseconds timeout,
                          NetworkDiscoverer& discoverer, TextSink& trace) {
  // Stays in place when no branch matches. The comparisons are exact, so "LOCAL" ends here without
  // discovery or a query.
  Result<Addresses> ips = Fail("unknown server mode " + Quote(mode));
  if (mode == kModeDefault || mode.empty()) {
    ips = resolveDefaultEntry(hostname, timeout, discoverer, trace);
  } else if (mode == kModeLocal) {
    ips = resolveLocal(hostname, timeout, discoverer);
  } else if (mode == kModeGateway) {
    ips = resolveGateway(hostname, timeout, discoverer);
  } else if (mode == kModeExplicit) {
    ips = resolveExplicit(hostname, server, timeout);
  }
  if (ips && !ips->empty()) trace.Write("[dns] Result: " + Join(*ips, ", ") + "\n");
  return ips;
}

Result<Addresses> resolveLocal(const std::string& hostname, std::chrono::nanoseconds timeout,
                               NetworkDiscoverer& discoverer) {
  const std::chrono::nanoseconds t = effectiveTimeout(timeout);
  auto [info, discoveryError] = discoverer.Discover();
  // The discovery error's own text is dropped: a failed discovery and an empty server list give
  // the caller the same message.
  if (discoveryError || info.DNSServers.empty()) {
    return Fail("failed to resolve " + Escape(hostname) +
                " using local resolvers: no local DNS servers found");
  }
  LocalAnswer answer = queryLocalResolvers(Background(), info.DNSServers, hostname, t);
  if (!answer.IPs.empty()) return std::move(answer.IPs);
  // The walk reports no causes, so servers that answered NXDOMAIN and servers that stayed silent
  // end in this same text.
  return Fail("failed to resolve " + Escape(hostname) +
              " using local resolvers: all local DNS servers are unreachable\n"
              "  Local resolvers tried: " +
              Join(info.DNSServers, ", "));
}

Result<Addresses> resolveGateway(const std::string& hostname, std::chrono::nanoseconds timeout,
                                 NetworkDiscoverer& discoverer) {
  const std::chrono::nanoseconds t = effectiveTimeout(timeout);
  auto [info, discoveryError] = discoverer.Discover();
  // A gateway found before discovery failed at a later step is not trusted either.
  if (discoveryError || info.Gateway.empty()) {
    return Fail("failed to resolve " + Escape(hostname) +
                " using gateway: no default gateway found");
  }
  auto ips = queryA(Background(), info.Gateway, hostname, t);
  // An error and an empty answer both fall through to the one message below, which keeps no cause.
  if (ips && !ips->empty()) return ips;
  return Fail("failed to resolve " + Escape(hostname) + " using gateway: gateway " + info.Gateway +
              " did not respond to DNS query");
}

Result<Addresses> resolveExplicit(const std::string& hostname, const std::string& server,
                                  std::chrono::nanoseconds timeout) {
  auto ips = queryA(Background(), server, hostname, effectiveTimeout(timeout));
  if (!ips) {
    // Unlike the other direct modes, this one keeps queryA's error as the cause and appends its
    // text, as in "failed to resolve h via s: NXDOMAIN for h".
    return FailWrap("failed to resolve " + Escape(hostname) + " via " + server,
                    std::move(ips.error()));
  }
  return ips;
}

}  // namespace tavik
