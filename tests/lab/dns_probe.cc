// A minimal DNS client for checking the laboratory from a Windows program under wine: it
// sends one recursive A query over UDP and prints what came back.
//
//   dns_probe.exe SERVER[:PORT] NAME [TIMEOUT_MS]
//
// On a reply it prints "<RCODE> <address> <address> ..." (the A records of the answer
// section, in answer order) and exits 0. When no reply arrives it prints
// "error: <step>: <Winsock code> after <ms> ms" on standard error and exits 1, so that a
// caller can tell a route that fails at once from a timeout. Usage errors exit 2.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* kRcodeNames[] = {"NOERROR",  "FORMERR", "SERVFAIL",
                                       "NXDOMAIN", "NOTIMP",  "REFUSED"};

std::string RcodeName(int rcode) {
  if (rcode >= 0 && rcode < 6) return kRcodeNames[rcode];
  return "RCODE" + std::to_string(rcode);
}

bool BuildQuery(uint16_t id, const std::string& name, std::vector<uint8_t>* out) {
  *out = {
      static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    size_t len = dot - start;
    if (len == 0 || len > 63) return false;
    out->push_back(static_cast<uint8_t>(len));
    out->insert(out->end(), name.begin() + start, name.begin() + dot);
    start = dot + 1;
  }
  out->insert(out->end(), {0, 0, 1, 0, 1});
  return true;
}

// Skips an encoded name at *pos, compressed or not; false when it runs past the end.
bool SkipName(const uint8_t* msg, size_t len, size_t* pos) {
  while (*pos < len) {
    uint8_t b = msg[*pos];
    if ((b & 0xC0) == 0xC0) {
      *pos += 2;
      return *pos <= len;
    }
    *pos += 1;
    if (b == 0) return true;
    *pos += b;
  }
  return false;
}

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

int Fail(const char* step, int code, DWORD started) {
  std::fprintf(stderr, "error: %s: %d after %lu ms\n", step, code,
               static_cast<unsigned long>(GetTickCount() - started));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: dns_probe.exe SERVER[:PORT] NAME [TIMEOUT_MS]\n");
    return 2;
  }
  std::string server = argv[1];
  int port = 53;
  if (size_t colon = server.find(':'); colon != std::string::npos) {
    port = std::atoi(server.c_str() + colon + 1);
    server.resize(colon);
  }
  int timeout_ms = argc == 4 ? std::atoi(argv[3]) : 2000;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, server.c_str(), &addr.sin_addr) != 1 || port <= 0 || port > 65535) {
    std::fprintf(stderr, "usage: bad server address %s\n", argv[1]);
    return 2;
  }
  std::vector<uint8_t> query;
  uint16_t id = static_cast<uint16_t>(GetTickCount() * 2654435761u >> 16);
  if (!BuildQuery(id, argv[2], &query)) {
    std::fprintf(stderr, "usage: bad name %s\n", argv[2]);
    return 2;
  }

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Fail("WSAStartup", 0, GetTickCount());
  DWORD started = GetTickCount();
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return Fail("socket", WSAGetLastError(), started);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return Fail("connect", WSAGetLastError(), started);
  if (send(s, reinterpret_cast<const char*>(query.data()), static_cast<int>(query.size()), 0) < 0)
    return Fail("send", WSAGetLastError(), started);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval tv{timeout_ms / 1000, timeout_ms % 1000 * 1000};
  int ready = select(0, &readable, nullptr, nullptr, &tv);
  if (ready == 0) return Fail("recv", WSAETIMEDOUT, started);
  if (ready < 0) return Fail("select", WSAGetLastError(), started);
  uint8_t reply[4096];
  int n = recv(s, reinterpret_cast<char*>(reply), sizeof reply, 0);
  if (n < 0) return Fail("recv", WSAGetLastError(), started);
  closesocket(s);
  WSACleanup();

  size_t len = static_cast<size_t>(n);
  if (len < 12 || Read16(reply) != id) {
    std::fprintf(stderr, "error: malformed reply of %zu bytes\n", len);
    return 1;
  }
  std::string line = RcodeName(reply[3] & 0x0F);
  size_t pos = 12;
  for (int q = Read16(reply + 4); q > 0; --q) {
    if (!SkipName(reply, len, &pos) || (pos += 4) > len) {
      std::fprintf(stderr, "error: malformed question\n");
      return 1;
    }
  }
  for (int a = Read16(reply + 6); a > 0; --a) {
    if (!SkipName(reply, len, &pos) || pos + 10 > len) {
      std::fprintf(stderr, "error: malformed answer\n");
      return 1;
    }
    uint16_t type = Read16(reply + pos);
    uint16_t rdlength = Read16(reply + pos + 8);
    pos += 10;
    if (pos + rdlength > len) {
      std::fprintf(stderr, "error: malformed answer\n");
      return 1;
    }
    if (type == 1 && rdlength == 4) {
      line += " " + std::to_string(reply[pos]) + "." + std::to_string(reply[pos + 1]) + "." +
              std::to_string(reply[pos + 2]) + "." + std::to_string(reply[pos + 3]);
    }
    pos += rdlength;
  }
  std::printf("%s\n", line.c_str());
  return 0;
}
