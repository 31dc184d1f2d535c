#include "platform/netsh_parse.h"

#include <optional>

#include "base/netaddr.h"
#include "base/numbers.h"
#include "base/text.h"
#include "platform/net_text.h"

namespace tavik {
namespace {

// The two patterns of the netsh output are matched by hand, with the rules of the
// Perl-style originals: a digit is 0-9, white space is tab, LF, FF, CR and space (not VT),
// quantifiers are greedy and the leftmost match wins. libstdc++'s std::regex is not used:
// it recurses once per character matched and, under the sanitizers, its compiler trips
// GCC 12's uninitialised-use warning inside its own headers.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isPatternSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The length of "\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}" matched at `pos`, 0 when it does not
// match there. A group can only give back digits to a following dot, so each of the first
// three takes every digit up to three and needs a dot right after; the last takes up to three.
size_t matchDottedQuad(std::string_view text, size_t pos) {
  size_t i = pos;
  for (int group = 0; group < 4; ++group) {
    size_t digits = 0;
    while (i < text.size() && digits < 3 && isDigit(text[i])) {
      ++i;
      ++digits;
    }
    if (digits == 0) return 0;
    if (group == 3) break;
    if (i == text.size() || text[i] != '.') return 0;
    ++i;
  }
  return i - pos;
}

// The first dotted quad anywhere in `text`, no boundary required around it.
std::optional<std::string_view> findGateway(std::string_view text) {
  for (size_t pos = 0; pos < text.size(); ++pos) {
    if (const size_t n = matchDottedQuad(text, pos)) return text.substr(pos, n);
  }
  return std::nullopt;
}

// Group 1 of "^\s*(?:\S.*:\s+)?(<dotted quad>)\s*$" over the whole line. The quad holds no
// white space and has white space or the line's start before it, so it is the line's last
// run of non-space characters. Before it stand white space only, or a label: a non-space
// character, any text without LF, a colon, then the white space before the quad.
std::optional<std::string_view> matchServerLine(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && isPatternSpace(line[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !isPatternSpace(line[start - 1])) --start;
  const std::string_view address = line.substr(start, end - start);
  if (address.empty() || matchDottedQuad(address, 0) != address.size()) return std::nullopt;

  size_t first = 0;
  while (first < start && isPatternSpace(line[first])) ++first;
  if (first == start) return address;
  size_t gap = start;  // the white space between label and quad, not empty here
  while (isPatternSpace(line[gap - 1])) --gap;
  const size_t colon = gap - 1;
  if (colon == first || line[colon] != ':') return std::nullopt;
  if (line.substr(first, colon - first).find('\n') != std::string_view::npos) return std::nullopt;
  return address;
}

// A server line is short: a line longer than this is not read as one, however it ends.
constexpr size_t kMaxMatchedLine = 1024;

std::string JoinFrom(const std::vector<std::string_view>& fields, size_t first) {
  std::string out;
  for (size_t i = first; i < fields.size(); ++i) {
    if (i > first) out += ' ';
    out += fields[i];
  }
  return out;
}

}  // namespace

Result<DefaultRoute> ParseDefaultRoute(std::string_view output) {
  bool taken = false;
  int64_t bestMetric = -1;
  DefaultRoute best;
  for (std::string_view line : SplitOutputLines(output)) {
    if (line.find("0.0.0.0/0") == std::string_view::npos) continue;
    const std::vector<std::string_view> fields = Fields(line);
    if (fields.size() < 6) continue;
    auto metric = ParseInt64(fields[2], 10);
    if (!metric) continue;
    auto index = ParseInt64(fields[4], 10);
    if (!index) continue;
    // Routes without a gateway name their interface here instead, and hold no address.
    const std::string rest = JoinFrom(fields, 5);
    const std::optional<std::string_view> gateway = findGateway(rest);
    if (!gateway) continue;
    if (!taken || *metric < bestMetric) {
      taken = true;
      bestMetric = *metric;
      best = DefaultRoute{*index, std::string(*gateway)};
    }
  }
  if (best.Index == 0) return Fail("no default IPv4 route found");
  return best;
}

Result<std::string> ParseInterfaceName(std::string_view output, int64_t index) {
  const std::string indexText = std::to_string(index);
  const std::vector<std::string_view> lines = SplitOutputLines(output);
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::vector<std::string_view> fields = Fields(lines[i]);
    if (fields.size() < 5 || fields[0] != indexText) continue;
    return JoinFrom(fields, 4);
  }
  return Fail("interface index " + indexText + " not found");
}

std::vector<std::string> ParseDNSServers(std::string_view output) {
  std::vector<std::string> servers;
  for (std::string_view line : SplitOutputLines(output)) {
    if (line.size() > kMaxMatchedLine) continue;
    const std::optional<std::string_view> address = matchServerLine(line);
    if (address && IsIPv4Literal(*address)) servers.emplace_back(*address);
  }
  return servers;
}

}  // namespace tavik
