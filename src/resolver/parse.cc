/*
 * Turns the text of the -server flag into a mode and a server, and looks a label up in the table
 * of private top-level labels. Keywords are tried first, then host with port, then a bare IP; what
 * fits none of them is refused.
 */
#include "resolver/parse.h"

#include <algorithm>
#include <utility>

#include "base/netaddr.h"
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
    if (auto port = ParsePort(split->port); !port) {
      return FailWrap("invalid port in server address " + quoted, std::move(port.error()));
    }
    return ServerFlag{std::string(kModeExplicit), std::string(value)};
  }
  // Reached only when no host and port could be split off: "::1" passes here, while
  // "[2001:db8::1]" and "local " fall through to the refusal.
  if (IsIPLiteral(value)) return ServerFlag{std::string(kModeExplicit), std::string(value)};
  return Fail("invalid server value " + quoted +
              ": must be empty, \"local\", \"gateway\", a bare IP, or IP:port");
}

}  // namespace tavik
