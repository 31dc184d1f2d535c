#include "resolver/transport.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/syserror.h"
#include "resolver/endpoint.h"
#include "resolver/udp_socket.h"

namespace tavik {

namespace {

using std::chrono::milliseconds;
using udp::IoResult;
using udp::Readiness;

constexpr const char kTimeoutReason[] = "i/o timeout";
constexpr const char kCanceledReason[] = "operation canceled";

// "<op> udp <addresses>: <reason>", the socket layer's own error under each step's phrase.
Error OpError(std::string_view op, std::string_view addresses, std::string_view reason,
              ErrorKind kind = ErrorKind::kOther) {
  std::string message(op);
  message += " udp ";
  message += addresses;
  message += ": ";
  message += reason;
  return Error(std::move(message), kind);
}

// A failed system call under the operation. Dialling makes several calls, so the one that
// failed is named ("dial udp 192.0.2.1:53: connect: Network is unreachable"); reads and
// writes give the reason alone.
Error OpSystemError(std::string_view op, std::string_view addresses, const char* call,
                    unsigned long code) {
  Error sys = SystemError(call, "", code);
  return OpError(op, addresses, op == "dial" ? sys.message() : SystemMessage(code), sys.kind());
}

// The error for a context that is done or a deadline that has passed, if either holds.
std::optional<Error> Expired(const Context& ctx, MonoClock::time_point deadline,
                             std::string_view op, std::string_view addresses) {
  if (auto err = ctx.Err()) {
    if (err->kind() == ErrorKind::kCanceled) {
      return OpError(op, addresses, kCanceledReason, ErrorKind::kCanceled);
    }
    return OpError(op, addresses, kTimeoutReason, ErrorKind::kTimeout);
  }
  if (MonoClock::now() >= deadline) {
    return OpError(op, addresses, kTimeoutReason, ErrorKind::kTimeout);
  }
  return std::nullopt;
}

// Now plus `timeout`, or the context's deadline when that comes first. Saturates instead of
// overflowing for absurdly long timeouts.
MonoClock::time_point ExchangeDeadline(const Context& ctx, std::chrono::nanoseconds timeout) {
  const MonoClock::time_point now = MonoClock::now();
  MonoClock::time_point deadline = MonoClock::time_point::max();
  if (timeout <= std::chrono::nanoseconds::zero()) {
    deadline = now;
  } else if (timeout < MonoClock::time_point::max() - now) {
    deadline = now + std::chrono::duration_cast<MonoClock::duration>(timeout);
  }
  if (auto ctx_deadline = ctx.Deadline(); ctx_deadline && *ctx_deadline < deadline) {
    deadline = *ctx_deadline;
  }
  return deadline;
}

// Runs `attempt` until it stops reporting kWouldBlock, waiting for readiness in between, in
// slices short enough to notice a cancelled context promptly.
template <typename Attempt>
Result<size_t> RunUntil(const Context& ctx, MonoClock::time_point deadline, udp::Socket& socket,
                        Readiness what, std::string_view op, std::string_view addresses,
                        Attempt attempt) {
  for (;;) {
    if (auto err = Expired(ctx, deadline, op, addresses)) return std::unexpected(std::move(*err));
    const IoResult io = attempt();
    switch (io.state) {
      case IoResult::kOk:
        return io.bytes;
      case IoResult::kTruncated:
        return std::unexpected(OpError(
            op, addresses, "reply larger than " + std::to_string(kMaxResponseSize) + " bytes"));
      case IoResult::kFailed:
        return std::unexpected(OpSystemError(op, addresses, "", io.code));
      case IoResult::kWouldBlock:
        break;
    }
    const auto left = deadline - MonoClock::now();
    // Round up so that a wait never ends just short of the deadline and spins.
    const auto slice = std::clamp(std::chrono::ceil<milliseconds>(left), milliseconds(1),
                                  std::chrono::duration_cast<milliseconds>(kContextPollInterval));
    auto ready = socket.Wait(what, slice);
    if (!ready) {
      return std::unexpected(OpSystemError(op, addresses, ready.error().call, ready.error().code));
    }
  }
}

struct Connection {
  udp::Socket socket;
  // "<local>-><remote>", as the socket layer's errors name a connected socket.
  std::string addresses;
};

Result<Connection> Dial(const Context& ctx, const std::string& address) {
  // The address is checked before anything else, so that a bad one is reported as such even
  // from a context that is already done.
  auto peer = net::ParseEndpoint(address);
  if (!peer) return std::unexpected(OpError("dial", address, peer.error()));
  if (auto err = Expired(ctx, MonoClock::time_point::max(), "dial", address)) {
    return std::unexpected(std::move(*err));
  }
  auto socket = udp::Socket::Connect(*peer);
  if (!socket) {
    return std::unexpected(
        OpSystemError("dial", address, socket.error().call, socket.error().code));
  }
  Connection conn{std::move(*socket), ""};
  if (auto local = conn.socket.LocalEndpoint()) conn.addresses = net::FormatEndpoint(*local) + "->";
  conn.addresses += net::FormatEndpoint(*peer);
  return conn;
}

}  // namespace

Result<std::vector<uint8_t>> UDPQuery(const Context& ctx, const std::string& server,
                                      std::span<const uint8_t> query,
                                      std::chrono::nanoseconds timeout) {
  const std::string address = server.find(':') == std::string::npos ? server + ":53" : server;

  // Connecting a UDP socket sends nothing and returns at once, so the connect step needs no
  // wait of its own: it honours the context by checking it first. Once it exists, the socket
  // closes itself on every way out.
  auto conn = Dial(ctx, address);
  if (!conn) return FailWrap("connecting to " + address, std::move(conn.error()));
  udp::Socket& socket = conn->socket;

  const MonoClock::time_point deadline = ExchangeDeadline(ctx, timeout);
  auto sent = RunUntil(ctx, deadline, socket, Readiness::kWrite, "write", conn->addresses,
                       [&] { return socket.Send(query); });
  if (!sent) return FailWrap("sending query to " + address, std::move(sent.error()));

  std::vector<uint8_t> response(kMaxResponseSize);
  auto received = RunUntil(ctx, deadline, socket, Readiness::kRead, "read", conn->addresses,
                           [&] { return socket.Receive(response); });
  if (!received) return FailWrap("reading response from " + address, std::move(received.error()));
  response.resize(*received);
  return response;
}

}  // namespace tavik
