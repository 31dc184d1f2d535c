// A bound UDP socket for test servers: receive from anyone, send to anyone. Implemented per
// platform in datagram_socket_posix.cc and datagram_socket_windows.cc.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "resolver/endpoint.h"

namespace tavik::test {

struct Datagram {
  std::vector<uint8_t> bytes;
  net::IPEndpoint from;
};

class DatagramSocket {
 public:
  DatagramSocket(DatagramSocket&& other) noexcept : handle_(other.handle_), port_(other.port_) {
    other.handle_ = kInvalid;
  }
  DatagramSocket& operator=(DatagramSocket&&) = delete;
  DatagramSocket(const DatagramSocket&) = delete;
  ~DatagramSocket();

  // A non-blocking IPv4 socket bound to `local` (port 0 lets the system choose).
  static Result<DatagramSocket> Bind(const net::IPEndpoint& local);

  uint16_t port() const { return port_; }
  // True when a datagram is waiting, after at most `limit`.
  bool WaitReadable(std::chrono::milliseconds limit);
  // The next waiting datagram, whole, or nothing when none is waiting.
  std::optional<Datagram> Receive();
  bool SendTo(const net::IPEndpoint& to, std::span<const uint8_t> bytes);

 private:
  static constexpr intptr_t kInvalid = -1;
  DatagramSocket(intptr_t handle, uint16_t port) : handle_(handle), port_(port) {}

  intptr_t handle_;
  uint16_t port_;
};

}  // namespace tavik::test
