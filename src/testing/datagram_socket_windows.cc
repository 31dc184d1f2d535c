/*
 * Gives test servers a bound, unconnected IPv4 socket on Winsock, able to answer any number of
 * clients. Bind starts Winsock on first use, makes the socket non-blocking and records the port it
 * got. WaitReadable then bounds the wait, Receive returns the bytes with their sender, and SendTo
 * can reply to that sender.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/syserror.h"
#include "resolver/socket_address.h"
#include "testing/datagram_socket.h"

namespace tavik::test {

namespace {

SOCKET Handle(intptr_t handle) { return static_cast<SOCKET>(handle); }

// Reads the calling thread's last Winsock error. In Bind this happens while the return value is
// built, before the local socket's destructor calls closesocket.
Error SocketError(std::string_view op, std::string_view subject) {
  return SystemError(op, subject, static_cast<unsigned long>(WSAGetLastError()));
}

}  // namespace

DatagramSocket::~DatagramSocket() {
  if (handle_ != kInvalid) ::closesocket(Handle(handle_));
}

Result<DatagramSocket> DatagramSocket::Bind(const net::IPEndpoint& local) {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  // The code comes from WSAStartup's return value, so SocketError, which asks WSAGetLastError, is
  // not used here.
  if (started != 0) return Fail(SystemError("WSAStartup", "", static_cast<unsigned long>(started)));
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return Fail(SocketError("socket", ""));
  // Takes ownership at once, so each failure below closes the handle. The port stays 0 until
  // getsockname has supplied the real one.
  DatagramSocket socket(static_cast<intptr_t>(s), 0);
  u_long non_blocking = 1;
  if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) return Fail(SocketError("ioctlsocket", ""));
  sockaddr_storage addr;
  const int addrLen = net::ToSockaddr(local, &addr);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), addrLen) != 0) {
    return Fail(SocketError("bind", net::FormatEndpoint(local)));
  }
  sockaddr_in bound{};
  int len = sizeof bound;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return Fail(SocketError("getsockname", ""));
  }
  socket.port_ = ntohs(bound.sin_port);
  return socket;
}

bool DatagramSocket::WaitReadable(std::chrono::milliseconds limit) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(Handle(handle_), &ready);
  timeval tv;
  tv.tv_sec = static_cast<long>(limit.count() / 1000);
  // The remainder below one second, in microseconds: for 250 ms tv_sec is 0 and tv_usec is 250000.
  tv.tv_usec = static_cast<long>(limit.count() % 1000 * 1000);
  // select gives 0 on timeout and SOCKET_ERROR, which is -1, on failure; both become false.
  return ::select(0, &ready, nullptr, nullptr, &tv) > 0;
}

std::optional<Datagram> DatagramSocket::Receive() {
  // Larger than the longest possible UDP datagram, so recvfrom does not fail with WSAEMSGSIZE for
  // want of room.
  std::vector<uint8_t> buffer(65536);
  sockaddr_storage from{};
  int len = sizeof from;
  const int n =
      ::recvfrom(Handle(handle_), reinterpret_cast<char*>(buffer.data()),
                 static_cast<int>(buffer.size()), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n == SOCKET_ERROR) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  Datagram datagram{std::move(buffer), {}};
  // If the address cannot be converted, the datagram is still returned, with `from` left at its
  // default.
  if (auto endpoint = net::FromSockaddr(from)) datagram.from = *endpoint;
  return datagram;
}

bool DatagramSocket::SendTo(const net::IPEndpoint& to, std::span<const uint8_t> bytes) {
  sockaddr_storage addr;
  const int addrLen = net::ToSockaddr(to, &addr);
  return ::sendto(Handle(handle_), reinterpret_cast<const char*>(bytes.data()),
                  static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&addr),
                  addrLen) != SOCKET_ERROR;
}

}  // namespace tavik::test
