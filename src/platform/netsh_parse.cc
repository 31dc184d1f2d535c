#include "platform/netsh_parse.h"

#include <regex>

#include "base/numbers.h"
#include "base/text.h"
#include "platform/net_text.h"

namespace tavik {
namespace {

// The patterns are the Perl-style originals spelled out for std::regex's ECMAScript
// grammar, which differs in the details: its \s also takes VT, so white space is listed
// as tab, LF, FF, CR and space; its dot also stops at CR, so "any character but LF" is
// [^\n]; and digits are [0-9] so that no locale can widen \d. Without the multiline flag
// ^ and $ anchor at the ends of the line matched. Compiled when the program starts and
// only read afterwards, so all threads share them.
const std::regex kGatewayPattern(R"(([0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}))");
const std::regex kDNSServerPattern(
    R"(^[\t\n\f\r ]*(?:[^\t\n\f\r ][^\n]*:[\t\n\f\r ]+)?)"
    R"(([0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3})[\t\n\f\r ]*$)");

// std::regex matches by recursion, one level per character of the line, and a line of a
// few thousand characters overflows the stack of a Windows thread. No netsh line comes
// near this length; longer lines are not matched at all.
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
    std::smatch match;
    if (!std::regex_search(rest, match, kGatewayPattern)) continue;
    if (!taken || *metric < bestMetric) {
      taken = true;
      bestMetric = *metric;
      best = DefaultRoute{*index, match[1].str()};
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
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(line.begin(), line.end(), match, kDNSServerPattern)) continue;
    std::string address = match[1].str();
    if (IsValidIPv4(address)) servers.push_back(std::move(address));
  }
  return servers;
}

}  // namespace tavik
