// The few socket calls the transport needs, implemented once per platform (udp_posix.cc,
// udp_windows.cc). Calls never block: the transport waits for readiness itself so that it can
// watch its deadline and its context. Failures come back as raw system codes; the wording of
// messages stays in the shared code.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "resolver/endpoint.h"

namespace tavik::udp {

// The system call that failed and its error code (errno or WSAGetLastError).
struct SysFailure {
  const char* call;
  unsigned long code;
};

struct IoResult {
  enum State { kOk, kWouldBlock, kTruncated, kFailed };
  State state = kFailed;
  size_t bytes = 0;
  unsigned long code = 0;
};

enum class Readiness { kRead, kWrite };

class Socket {
 public:
  Socket() = default;
  Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Close(); }

  // A non-blocking UDP socket connected to `peer`, so that only its datagrams are received.
  [[nodiscard]] static std::expected<Socket, SysFailure> Connect(const net::IPEndpoint& peer);

  // The local address the system chose, if it can tell.
  [[nodiscard]] std::optional<net::IPEndpoint> LocalEndpoint() const;
  [[nodiscard]] IoResult Send(std::span<const uint8_t> datagram);
  // kTruncated when the datagram did not fit into `buffer`.
  [[nodiscard]] IoResult Receive(std::span<uint8_t> buffer);
  // Waits at most `limit` for the socket to become ready: true when ready, false when the
  // time ran out.
  [[nodiscard]] std::expected<bool, SysFailure> Wait(Readiness what,
                                                     std::chrono::milliseconds limit);
  // Failures to close are of no interest to anyone.
  void Close();

 private:
  // A file descriptor or a SOCKET; both use all-ones for "none".
  static constexpr intptr_t kInvalid = -1;
  explicit Socket(intptr_t handle) : handle_(handle) {}

  intptr_t handle_ = kInvalid;
};

inline Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

}  // namespace tavik::udp
