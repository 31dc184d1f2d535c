/*
 * Runs UDP exchanges with a single peer over Winsock sockets that never block. Connect starts
 * Winsock if needed, then creates the socket, makes it non-blocking and fixes its peer, in that
 * order. Send and Receive make one call each, and Failure sorts their errors into those worth a
 * retry and those that end the exchange; Wait uses select to tell when to retry.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "resolver/socket_address.h"
#include "resolver/udp_socket.h"

namespace tavik::udp {

namespace {

// Winsock is started once per process, by whichever thread gets here first; it stays up
// until the process ends.
int StartWinsock() {
  // The initializer of a local static runs once even when threads race for it. Its result is kept,
  // so a failed start is returned to later callers without another attempt.
  static const int result = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result;
}

SOCKET Handle(intptr_t handle) { return static_cast<SOCKET>(handle); }

// Codes that only ask for a repeat become kWouldBlock with code 0; other codes are kept in the
// result for the caller to report.
IoResult Failure(int code) {
  if (code == WSAEWOULDBLOCK || code == WSAEINTR) return {IoResult::kWouldBlock, 0, 0};
  return {IoResult::kFailed, 0, static_cast<unsigned long>(code)};
}

}  // namespace

std::expected<Socket, SysFailure> Socket::Connect(const net::IPEndpoint& peer) {
  // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before Winsock is
  // up.
  if (int code = StartWinsock(); code != 0) {
    return std::unexpected(SysFailure{"socket", static_cast<unsigned long>(code)});
  }
  const SOCKET s = ::WSASocketW(peer.v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    return std::unexpected(SysFailure{"socket", static_cast<unsigned long>(WSAGetLastError())});
  }
  // From here the Socket owns the handle, so both error returns below close it, after
  // WSAGetLastError has been read.
  Socket socket(static_cast<intptr_t>(s));
  // New sockets block by default. Without this switch a Receive with nothing waiting would hang,
  // and the caller could not watch its deadline.
  u_long non_blocking = 1;
  if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    return std::unexpected(
        SysFailure{"ioctlsocket", static_cast<unsigned long>(WSAGetLastError())});
  }
  sockaddr_storage addr;
  const int len = net::ToSockaddr(peer, &addr);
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
  return net::FromSockaddr(addr);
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
  // Zero is an empty datagram, which is a valid reply.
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
  // timeval wants seconds and microseconds: 1500 ms becomes tv_sec 1 and tv_usec 500 * 1000 =
  // 500000. A limit of 0 makes select check once and return.
  tv.tv_sec = static_cast<long>(limit.count() / 1000);
  tv.tv_usec = static_cast<long>(limit.count() % 1000 * 1000);
  // Winsock ignores the first argument. The socket is watched for the requested direction and for
  // failure at once.
  const int n = ::select(0, what == Readiness::kRead ? &ready : nullptr,
                         what == Readiness::kWrite ? &ready : nullptr, &failed, &tv);
  if (n == SOCKET_ERROR) {
    return std::unexpected(SysFailure{"select", static_cast<unsigned long>(WSAGetLastError())});
  }
  // A socket found only in `failed` also counts as ready, so that the next call on it can report
  // the error.
  return n > 0;
}

void Socket::Close() {
  if (handle_ == kInvalid) return;
  ::closesocket(Handle(handle_));
  handle_ = kInvalid;
}

}  // namespace tavik::udp
