// One DNS exchange over UDP: send an already packed query as a single datagram to one
// server and return the single datagram that comes back. The transport knows nothing of DNS;
// checking the reply is the caller's job.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "resolver/context.h"

namespace tavik {

// The receive buffer: replies to our queries, which carry no EDNS record, fit in 512 bytes.
inline constexpr size_t kMaxResponseSize = 1232;

// Exchanges `query` with `server` ("ip", "ip:port" or "[ipv6]:port"; ":53" is appended to text
// without any colon). The exchange ends at now plus `timeout` or at the context's deadline,
// whichever comes first, and as soon as the context is cancelled.
//
// Errors: "connecting to <address>: dial udp <address>: <reason>", "sending query to
// <address>: write udp <local>-><remote>: <reason>" and "reading response from <address>:
// read udp <local>-><remote>: <reason>". A passed deadline gives the reason "i/o timeout"
// (ErrorKind::kTimeout), a cancelled context "operation canceled" (kCanceled).
//
// A datagram longer than kMaxResponseSize is not returned cut short (a DNS message cut at an
// arbitrary byte could still parse and silently lose records): it fails as a read error with
// the reason "reply larger than 1232 bytes", on every platform.
Result<std::vector<uint8_t>> UDPQuery(const Context& ctx, const std::string& server,
                                      std::span<const uint8_t> query,
                                      std::chrono::nanoseconds timeout);

}  // namespace tavik
