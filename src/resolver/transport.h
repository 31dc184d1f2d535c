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

// The receive buffer. Our queries carry no EDNS record, so a conforming server answers them
// in at most 512 bytes; the buffer is larger, so that a server that sends more anyway is
// still read whole up to this size.
inline constexpr size_t kMaxResponseSize = 1232;

// Exchanges `query` with `server` ("ip", "ip:port" or "[ipv6]:port"; ":53" is appended to text
// without any colon). The exchange ends at now plus `timeout` or at the context's deadline,
// whichever comes first, and as soon as the context is cancelled.
//
// Errors name the step (connecting, sending, reading) and the address; a passed deadline has
// ErrorKind::kTimeout, a cancelled context kCanceled. transport_test.cc pins the texts.
//
// A datagram longer than kMaxResponseSize is not returned cut short (a DNS message cut at an
// arbitrary byte could still parse and silently lose records): it fails as a read error, on
// every platform.
Result<std::vector<uint8_t>> UDPQuery(const Context& ctx, const std::string& server,
                                      std::span<const uint8_t> query,
                                      std::chrono::nanoseconds timeout);

}  // namespace tavik
