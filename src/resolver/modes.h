// The resolver's single entry point, Resolve, and the three direct modes that each ask one
// kind of server without any fallback: the machine's own DNS servers, the default gateway,
// or the one server named with -server. The smart default lives in smart.h and asks the
// machine's own servers with the local mode's loop, queryLocalResolvers.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sink.h"
#include "platform/network.h"
#include "resolver/context.h"

namespace tavik {

// Every mode asks with this timeout when it is given zero or less.
inline constexpr std::chrono::nanoseconds kDefaultQueryTimeout = std::chrono::seconds(3);
// `timeout`, or kDefaultQueryTimeout in place of zero or less.
std::chrono::nanoseconds effectiveTimeout(std::chrono::nanoseconds timeout);

// Resolves one host name in `mode` ("default" or empty, "local", "gateway", "explicit" with
// `server`). The trace goes to standard error when `verbose`, else nowhere. On success the
// trace ends with "[dns] Result: <addresses>"; a failure is returned as the mode gave it.
Result<std::vector<std::string>> Resolve(const std::string& hostname, const std::string& mode,
                                         const std::string& server,
                                         std::chrono::nanoseconds timeout, bool verbose,
                                         NetworkDiscoverer& discoverer);
// The same with the trace writer given.
Result<std::vector<std::string>> Resolve(const std::string& hostname, const std::string& mode,
                                         const std::string& server,
                                         std::chrono::nanoseconds timeout,
                                         NetworkDiscoverer& discoverer, TextSink& trace);

// The machine's DNS servers one after another; the first that returns addresses wins.
Result<std::vector<std::string>> resolveLocal(const std::string& hostname,
                                              std::chrono::nanoseconds timeout,
                                              NetworkDiscoverer& discoverer);
// The default gateway, asked once as a DNS server.
Result<std::vector<std::string>> resolveGateway(const std::string& hostname,
                                                std::chrono::nanoseconds timeout,
                                                NetworkDiscoverer& discoverer);
// The server as the user typed it, asked once; no discovery.
Result<std::vector<std::string>> resolveExplicit(const std::string& hostname,
                                                 const std::string& server,
                                                 std::chrono::nanoseconds timeout);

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
