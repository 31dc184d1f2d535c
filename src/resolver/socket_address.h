// Conversions between IPEndpoint and the system's socket address structures, which POSIX
// and Winsock lay out alike; only the headers that declare them differ.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <optional>

#include "resolver/endpoint.h"

namespace tavik::net {

// Fills `out` for `endpoint` and returns the length of the structure used.
inline int ToSockaddr(const IPEndpoint& endpoint, sockaddr_storage* out) {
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

// The endpoint of an IPv4 or IPv6 address; nothing for other families.
inline std::optional<IPEndpoint> FromSockaddr(const sockaddr_storage& addr) {
  IPEndpoint endpoint;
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

}  // namespace tavik::net
