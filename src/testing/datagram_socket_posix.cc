/*
 * Gives test servers an IPv4 UDP socket that is bound but not connected, so one socket serves many
 * clients. Bind creates it and records its port; a server then waits with WaitReadable, takes a
 * datagram with Receive and answers through SendTo, using the sender address stored in the
 * Datagram.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/syserror.h"
#include "resolver/socket_address.h"
#include "testing/datagram_socket.h"

namespace tavik::test {

DatagramSocket::~DatagramSocket() {
  // A moved-from object holds kInvalid, so the descriptor is closed once, by its last owner.
  if (handle_ != kInvalid) ::close(static_cast<int>(handle_));
}

Result<DatagramSocket> DatagramSocket::Bind(const net::IPEndpoint& local) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SystemError("socket", "", LastSystemCode()));
  DatagramSocket socket(fd, 0);
  sockaddr_storage addr;
  const int addrLen = net::ToSockaddr(local, &addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), addrLen) != 0) {
    return Fail(SystemError("bind", net::FormatEndpoint(local), LastSystemCode()));
  }
  // `local` may ask for port 0, so the port really in use is read back from the system. It arrives
  // in network byte order: 5353 is stored as the bytes 0x14 0xE9, and ntohs restores the number.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return Fail(SystemError("getsockname", "", LastSystemCode()));
  }
  socket.port_ = ntohs(bound.sin_port);
  return socket;
}

bool DatagramSocket::WaitReadable(std::chrono::milliseconds limit) {
  pollfd pfd{static_cast<int>(handle_), POLLIN, 0};
  // A timeout (0) and a failed or interrupted poll (-1) both yield false.
  return ::poll(&pfd, 1, static_cast<int>(limit.count())) > 0;
}

std::optional<Datagram> DatagramSocket::Receive() {
  // UDP's 16-bit length field keeps every datagram below 65536 bytes, so none is cut short here.
  std::vector<uint8_t> buffer(65536);
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(static_cast<int>(handle_), buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &len);
  // An empty queue and a real error look the same to the caller: no datagram.
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  Datagram datagram{std::move(buffer), {}};
  if (auto endpoint = net::FromSockaddr(from)) datagram.from = *endpoint;
  return datagram;
}

bool DatagramSocket::SendTo(const net::IPEndpoint& to, std::span<const uint8_t> bytes) {
  sockaddr_storage addr;
  const int addrLen = net::ToSockaddr(to, &addr);
  return ::sendto(static_cast<int>(handle_), bytes.data(), bytes.size(), 0,
                  reinterpret_cast<const sockaddr*>(&addr), addrLen) >= 0;
}

}  // namespace tavik::test
