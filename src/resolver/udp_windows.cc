#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "resolver/udp_socket.h"

namespace tavik::udp {

namespace {

// Winsock is started once per process, by whichever thread gets here first; it stays up
// until the process ends.
int StartWinsock() {
  static const int result = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result;
}

int ToSockaddr(const net::IPEndpoint& endpoint, sockaddr_storage* out) {
  std::memset(out, 0, sizeof *out);
  if (endpoint.v6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(out);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(endpoint.port);
    std::memcpy(&sin6->sin6_addr, endpoint.addr.data(), 16);
    return sizeof *sin6;
  }
  auto* sin = reinterpret_cast<sockaddr_in*>(out);
  sin->sin_family = AF_INET;
  sin->sin_port = htons(endpoint.port);
  std::memcpy(&sin->sin_addr, endpoint.addr.data(), 4);
  return sizeof *sin;
}

SOCKET Handle(intptr_t handle) { return static_cast<SOCKET>(handle); }

IoResult Failure(int code) {
  if (code == WSAEWOULDBLOCK || code == WSAEINTR) return {IoResult::kWouldBlock, 0, 0};
  return {IoResult::kFailed, 0, static_cast<unsigned long>(code)};
}

}  // namespace

std::expected<Socket, SysFailure> Socket::Connect(const net::IPEndpoint& peer) {
  if (int code = StartWinsock(); code != 0) {
    return std::unexpected(SysFailure{"socket", static_cast<unsigned long>(code)});
  }
  const SOCKET s = ::WSASocketW(peer.v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    return std::unexpected(SysFailure{"socket", static_cast<unsigned long>(WSAGetLastError())});
  }
  Socket socket(static_cast<intptr_t>(s));
  u_long non_blocking = 1;
  if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    return std::unexpected(
        SysFailure{"ioctlsocket", static_cast<unsigned long>(WSAGetLastError())});
  }
  sockaddr_storage addr;
  const int len = ToSockaddr(peer, &addr);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    return std::unexpected(SysFailure{"connect", static_cast<unsigned long>(WSAGetLastError())});
  }
  return socket;
}

std::optional<net::IPEndpoint> Socket::LocalEndpoint() const {
  sockaddr_storage addr;
  int len = sizeof addr;
  if (::getsockname(Handle(handle_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::nullopt;
  }
  net::IPEndpoint endpoint;
  if (addr.ss_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    endpoint.v6 = true;
    std::memcpy(endpoint.addr.data(), &sin6->sin6_addr, 16);
    endpoint.port = ntohs(sin6->sin6_port);
  } else if (addr.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&addr);
    std::memcpy(endpoint.addr.data(), &sin->sin_addr, 4);
    endpoint.port = ntohs(sin->sin_port);
  } else {
    return std::nullopt;
  }
  return endpoint;
}

IoResult Socket::Send(std::span<const uint8_t> datagram) {
  const int n = ::send(Handle(handle_), reinterpret_cast<const char*>(datagram.data()),
                       static_cast<int>(datagram.size()), 0);
  if (n == SOCKET_ERROR) return Failure(WSAGetLastError());
  return {IoResult::kOk, static_cast<size_t>(n), 0};
}

IoResult Socket::Receive(std::span<uint8_t> buffer) {
  const int n = ::recv(Handle(handle_), reinterpret_cast<char*>(buffer.data()),
                       static_cast<int>(buffer.size()), 0);
  if (n != SOCKET_ERROR) return {IoResult::kOk, static_cast<size_t>(n), 0};
  const int code = WSAGetLastError();
  // Winsock fills the buffer and fails with WSAEMSGSIZE when the datagram was longer.
  if (code == WSAEMSGSIZE) return {IoResult::kTruncated, buffer.size(), 0};
  return Failure(code);
}

std::expected<bool, SysFailure> Socket::Wait(Readiness what, std::chrono::milliseconds limit) {
  // select rather than WSAPoll, whose readiness reports have been unreliable across versions.
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(Handle(handle_), &ready);
  FD_SET(Handle(handle_), &failed);
  timeval tv;
  tv.tv_sec = static_cast<long>(limit.count() / 1000);
  tv.tv_usec = static_cast<long>(limit.count() % 1000 * 1000);
  const int n = ::select(0, what == Readiness::kRead ? &ready : nullptr,
                         what == Readiness::kWrite ? &ready : nullptr, &failed, &tv);
  if (n == SOCKET_ERROR) {
    return std::unexpected(SysFailure{"select", static_cast<unsigned long>(WSAGetLastError())});
  }
  return n > 0;
}

void Socket::Close() {
  if (handle_ == kInvalid) return;
  ::closesocket(Handle(handle_));
  handle_ = kInvalid;
}

}  // namespace tavik::udp
