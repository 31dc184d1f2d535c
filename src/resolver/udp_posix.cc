/*
 * Runs UDP exchanges with a single peer over descriptors that never block. Connect yields a Socket
 * that owns its descriptor; Send and Receive make one system call each and answer kWouldBlock when
 * it could not proceed, after which Wait polls until a retry is worthwhile. The descriptor in
 * handle_ is the only state the methods share. Failures carry the raw errno value.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "resolver/socket_address.h"
#include "resolver/udp_socket.h"

namespace tavik::udp {

namespace {

// EINTR joins the two "not now" codes because an interrupted call transferred nothing and can be
// repeated.
bool WouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINTR; }

}  // namespace

std::expected<Socket, SysFailure> Socket::Connect(const net::IPEndpoint& peer) {
  const int fd =
      ::socket(peer.v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(SysFailure{"socket", static_cast<unsigned long>(errno)});
  // From here the Socket owns fd, so a failed connect closes it on return; errno is copied into
  // the SysFailure before that destructor runs.
  Socket socket(fd);
  sockaddr_storage addr;
  const socklen_t len = net::ToSockaddr(peer, &addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    return std::unexpected(SysFailure{"connect", static_cast<unsigned long>(errno)});
  }
  return socket;
}

std::optional<net::IPEndpoint> Socket::LocalEndpoint() const {
  sockaddr_storage addr;
  socklen_t len = sizeof addr;
  if (::getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::nullopt;
  }
  return net::FromSockaddr(addr);
}

IoResult Socket::Send(std::span<const uint8_t> datagram) {
  const ssize_t n =
      ::send(static_cast<int>(handle_), datagram.data(), datagram.size(), MSG_NOSIGNAL);
  if (n >= 0) return {IoResult::kOk, static_cast<size_t>(n), 0};
  const int code = errno;
  return {WouldBlock(code) ? IoResult::kWouldBlock : IoResult::kFailed, 0,
          static_cast<unsigned long>(code)};
}

IoResult Socket::Receive(std::span<uint8_t> buffer) {
  // recvmsg reports in its flags whether the datagram was longer than the buffer.
  iovec iov{buffer.data(), buffer.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  const ssize_t n = ::recvmsg(static_cast<int>(handle_), &msg, 0);
  // Zero counts as success: UDP allows empty datagrams, so it means a reply without bytes, not an
  // end of stream.
  if (n >= 0) {
    // The kernel drops the part that did not fit, so another Receive would not fetch the tail.
    if (msg.msg_flags & MSG_TRUNC) return {IoResult::kTruncated, static_cast<size_t>(n), 0};
    return {IoResult::kOk, static_cast<size_t>(n), 0};
  }
  const int code = errno;
  return {WouldBlock(code) ? IoResult::kWouldBlock : IoResult::kFailed, 0,
          static_cast<unsigned long>(code)};
}

std::expected<bool, SysFailure> Socket::Wait(Readiness what, std::chrono::milliseconds limit) {
  pollfd pfd{static_cast<int>(handle_),
             static_cast<short>(what == Readiness::kRead ? POLLIN : POLLOUT), 0};
  const int n = ::poll(&pfd, 1, static_cast<int>(limit.count()));
  if (n < 0) {
    // A signal ends the wait early with the same answer as a timeout, so false does not prove that
    // `limit` has passed.
    if (errno == EINTR) return false;
    return std::unexpected(SysFailure{"poll", static_cast<unsigned long>(errno)});
  }
  // An error condition counts as ready: the next call reports it.
  return n > 0;
}

void Socket::Close() {
  if (handle_ == kInvalid) return;
  ::close(static_cast<int>(handle_));
  // Lets the destructor run after an explicit Close without closing a descriptor number that may
  // have been reused.
  handle_ = kInvalid;
}

}  // namespace tavik::udp
