// The resolver's single entry point, Resolve, and the three direct modes that each ask one
// kind of server without any fallback: the machine's own DNS servers, the default gateway,
// or the one server named with -server. The smart default lives in smart.h; the walk over the
// machine's own servers and the timeout rule that both use, in local_servers.h.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sink.h"
#include "platform/network.h"

namespace tavik {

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

}  // namespace tavik
