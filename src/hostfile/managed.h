// The managed block: the lines between the two marker lines, which the tool owns. Pure
// computation over lists of lines (no line terminators).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavik {

inline constexpr std::string_view kStartMarker = "# zoHostwarden <<-> START CONFIG";
inline constexpr std::string_view kEndMarker = "# zoHostwarden <->> END CONFIG";

using Lines = std::vector<std::string>;

struct DNSEntry {
  std::string IP;
  std::string Hostname;
  // IP, a TAB, Hostname.
  std::string String() const { return IP + "\t" + Hostname; }
  bool operator==(const DNSEntry&) const = default;
};

struct ParsedBlock {
  Lines prefix;
  Lines managed;
  Lines postfix;
  bool found = false;
};

Result<ParsedBlock> ParseManagedBlock(const Lines& lines);
Lines AddEntries(const Lines& lines, const std::vector<DNSEntry>& entries);
Lines RemoveByHostname(const Lines& lines, const std::vector<std::string>& hostnames);
bool lineMatchesHostname(std::string_view line, std::string_view hostname);
Lines deduplicateLines(const Lines& lines);

struct HostsFile;
Lines AssembleContent(const HostsFile& file);

}  // namespace tavik
