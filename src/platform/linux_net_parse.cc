/*
 * Turns the text of the route table and of the resolver configuration into a default route and a
 * list of DNS servers. Both parsers cut the text into lines and pass over those that do not fit,
 * so one malformed line does not fail the parse. Only the route parser can return an error, when
 * no row qualifies; a text without usable servers gives an empty list.
 */
#include "platform/linux_net_parse.h"

#include <bit>
#include <cstdint>
#include <optional>

#include "base/netaddr.h"
#include "base/numbers.h"
#include "base/text.h"
#include "platform/net_text.h"

namespace tavik {
namespace {

// Route flags from the kernel's route.h.
constexpr int64_t kRouteUp = 0x0001;
constexpr int64_t kRouteGateway = 0x0002;

// Eight hex digits, nothing else.
std::optional<uint32_t> ParseHex32(std::string_view field) {
  if (field.size() != 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : field) {
    // Setting bit 0x20 folds 'A'-'F' onto 'a'-'f', so both cases are accepted.
    const char lower = static_cast<char>(c | 0x20);
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (lower >= 'a' && lower <= 'f') {
      digit = static_cast<uint32_t>(lower - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value << 4 | digit;
  }
  return value;
}

// The kernel prints the address, kept in network byte order, as a native 32-bit integer:
// on a little-endian machine "0100A8C0" is 192.168.0.1.
std::string DottedFromTable(uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) {
    // Swaps the bytes so that the loop below finds the first octet in the low byte on either kind
    // of machine.
    value = (value >> 24) | ((value >> 8) & 0xff00) | ((value << 8) & 0xff0000) | (value << 24);
  }
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out += '.';
    out += std::to_string((value >> (8 * i)) & 0xff);
  }
  return out;
}

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Result<LinuxDefaultRoute> ParseProcNetRoute(std::string_view table) {
  // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT.
  std::optional<LinuxDefaultRoute> best;
  int64_t bestMetric = 0;
  const std::vector<std::string_view> lines = SplitOutputLines(table);
  for (size_t i = 1; i < lines.size(); ++i) {  // the first line holds the titles
    const std::vector<std::string_view> f = Fields(lines[i]);
    // The mask, field 7, is the last column read; the ones after it may be absent.
    if (f.size() < 8) continue;
    const auto destination = ParseHex32(f[1]);
    const auto gateway = ParseHex32(f[2]);
    const auto flags = ParseInt64(f[3], 16);
    const auto metric = ParseInt64(f[6], 10);
    const auto mask = ParseHex32(f[7]);
    if (!destination || !gateway || !flags || !metric || !mask) continue;
    if (*destination != 0 || *mask != 0) continue;
    if ((*flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) continue;
    // The strict comparison keeps the earlier of two rows with equal metrics.
    if (!best || *metric < bestMetric) {
      best = LinuxDefaultRoute{std::string(f[0]), DottedFromTable(*gateway)};
      bestMetric = *metric;
    }
  }
  if (!best) return Fail("no default IPv4 route found");
  return *best;
}

std::vector<std::string> ParseResolvConf(std::string_view text) {
  constexpr std::string_view kKeyword = "nameserver";
  std::vector<std::string> servers;
  for (std::string_view line : SplitOutputLines(text)) {
    // The length test comes first because the next one reads the character after the keyword.
    if (!line.starts_with(kKeyword) || line.size() == kKeyword.size() ||
        !IsBlankOrTab(line[kKeyword.size()])) {
      continue;
    }
    std::string_view rest = line.substr(kKeyword.size());
    while (!rest.empty() && IsBlankOrTab(rest.front())) rest.remove_prefix(1);
    // Without a terminator end is npos, and substr takes the whole rest.
    const size_t end = rest.find_first_of(" \t\r\f\v#;");
    const std::string_view address = rest.substr(0, end);
    if (IsIPv4Literal(address)) servers.emplace_back(address);
  }
  return servers;
}

}  // namespace tavik
