// The resolver's fixed vocabulary: the server modes, the -server flag that chooses one, and
// the private top-level labels behind the private-TLD hint.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavik {

inline constexpr std::string_view kModeDefault = "default";
inline constexpr std::string_view kModeLocal = "local";
inline constexpr std::string_view kModeGateway = "gateway";
inline constexpr std::string_view kModeExplicit = "explicit";

// Top-level labels of private networks, lower-case. A constant table: it exists before the
// first resolution, never changes and has nothing to destroy at exit.
inline constexpr std::array<std::string_view, 6> privateTLDs = {"local", "internal", "lan",
                                                                "home",  "corp",     "private"};

// Whether a lower-case label is one of privateTLDs.
bool isPrivateTLD(std::string_view label);

struct ServerFlag {
  std::string mode;
  // The -server value exactly as typed for the explicit mode, empty otherwise.
  std::string server;

  bool operator==(const ServerFlag&) const = default;
};

// Turns the -server text into a mode: empty gives "default", the words local and gateway in
// any letter case give their modes, an IP literal with or without a port gives "explicit".
// Errors quote the value as typed:
//   invalid server address "<v>": host is not a valid IP
//   invalid port in server address "<v>": <the integer parser's error>
//   invalid port in server address "<v>": port must be between 1 and 65535
//   invalid server value "<v>": must be empty, "local", "gateway", a bare IP, or IP:port
Result<ServerFlag> ParseServerFlag(std::string_view value);

}  // namespace tavik
