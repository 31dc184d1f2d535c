#include "resolver/parse.h"

#include <algorithm>

#include "base/netaddr.h"
#include "base/numbers.h"
#include "base/text.h"

namespace tavik {

bool isPrivateTLD(std::string_view label) {
  return std::find(privateTLDs.begin(), privateTLDs.end(), label) != privateTLDs.end();
}

Result<ServerFlag> ParseServerFlag(std::string_view value) {
  // The lower-cased copy only recognises the keywords; the server keeps the value as typed.
  const std::string lower = ToLower(value);
  if (lower.empty()) return ServerFlag{std::string(kModeDefault), ""};
  if (lower == kModeLocal) return ServerFlag{std::string(kModeLocal), ""};
  if (lower == kModeGateway) return ServerFlag{std::string(kModeGateway), ""};

  const std::string quoted = Quote(value);
  if (auto split = SplitHostPort(value)) {
    if (!IsIPLiteral(split->host)) {
      return Fail("invalid server address " + quoted + ": host is not a valid IP");
    }
    auto port = ParseInt64(split->port, 10);
    if (!port) {
      return Fail(Error::Wrap("invalid port in server address " + quoted, port.error().ToError()));
    }
    if (*port < 1 || *port > 65535) {
      return Fail("invalid port in server address " + quoted +
                  ": port must be between 1 and 65535");
    }
    return ServerFlag{std::string(kModeExplicit), std::string(value)};
  }
  if (IsIPLiteral(value)) return ServerFlag{std::string(kModeExplicit), std::string(value)};
  return Fail("invalid server value " + quoted +
              ": must be empty, \"local\", \"gateway\", a bare IP, or IP:port");
}

}  // namespace tavik
