#include "hostfile/managed.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"

namespace tavik {
namespace {

// The legacy texts are contained in the current ones, so a line that holds either form
// holds the legacy text; the current text is still tried first.
constexpr std::string_view kStartText = "zoHostwarden <<-> START CONFIG";
constexpr std::string_view kLegacyStartText = "Hostwarden <<-> START CONFIG";
constexpr std::string_view kEndText = "zoHostwarden <->> END CONFIG";
constexpr std::string_view kLegacyEndText = "Hostwarden <->> END CONFIG";

// Both legacy texts begin with this, so a line without it holds no marker. One search
// instead of four keeps parsing a file of a million lines cheap.
constexpr std::string_view kMarkerStem = "Hostwarden <";

bool isStartLine(std::string_view line) {
  return line.find(kStartText) != std::string_view::npos ||
         line.find(kLegacyStartText) != std::string_view::npos;
}

bool isEndLine(std::string_view line) {
  return line.find(kEndText) != std::string_view::npos ||
         line.find(kLegacyEndText) != std::string_view::npos;
}

const std::string kCorrupt = "managed block is corrupt: ";

// Host names folded once, so that matching a whole block stays linear in lines + names.
using FoldedNames = std::unordered_set<std::string>;

bool lineMatchesAny(std::string_view line, const FoldedNames& names) {
  if (names.empty()) return false;
  std::vector<std::string_view> fields = Fields(line);
  // The first field is the address (or whatever stands there) and never names a host.
  for (size_t i = 1; i < fields.size(); ++i) {
    if (names.contains(FoldCase(fields[i]))) return true;
  }
  return false;
}

Lines keepUnmatched(const Lines& lines, const FoldedNames& names) {
  Lines kept;
  kept.reserve(lines.size());
  for (const std::string& line : lines) {
    if (!lineMatchesAny(line, names)) kept.push_back(line);
  }
  return kept;
}

}  // namespace

Result<ParsedBlock> ParseManagedBlock(const LineList& lines) {
  int starts = 0;
  int ends = 0;
  long firstStart = -1;
  long firstEnd = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(kMarkerStem) == std::string_view::npos) continue;
    // Decided independently: one line may count as both.
    if (isStartLine(lines[i])) {
      if (starts++ == 0) firstStart = static_cast<long>(i);
    }
    if (isEndLine(lines[i])) {
      if (ends++ == 0) firstEnd = static_cast<long>(i);
    }
  }

  if (starts > 1 || ends > 1) return Fail(kCorrupt + "duplicate start/end markers found");
  if (starts == 1 && ends == 0) {
    return Fail(kCorrupt + "start marker found at line " + std::to_string(firstStart + 1) +
                " but no end marker");
  }
  if (ends == 1 && starts == 0) {
    return Fail(kCorrupt + "end marker found at line " + std::to_string(firstEnd + 1) +
                " but no start marker");
  }
  if (starts == 0) {
    ParsedBlock none;
    none.prefix = lines;
    return none;
  }
  if (firstEnd < firstStart) {
    return Fail(kCorrupt + "end marker (line " + std::to_string(firstEnd + 1) +
                ") appears before start marker (line " + std::to_string(firstStart + 1) + ")");
  }
  // A line holding both texts would be its own start and end: nothing lies between, and
  // splitting there would silently drop the line.
  if (firstEnd == firstStart) {
    return Fail(kCorrupt + "start and end markers on the same line (line " +
                std::to_string(firstStart + 1) + ")");
  }

  const auto start = static_cast<size_t>(firstStart);
  const auto end = static_cast<size_t>(firstEnd);
  ParsedBlock block;
  block.prefix = lines.Slice(0, start);
  block.managed.assign(lines.begin() + start + 1, lines.begin() + end);
  block.postfix = lines.Slice(end + 1, lines.size());
  block.found = true;
  return block;
}

bool lineMatchesHostname(std::string_view line, std::string_view hostname) {
  std::vector<std::string_view> fields = Fields(line);
  for (size_t i = 1; i < fields.size(); ++i) {
    if (EqualFold(fields[i], hostname)) return true;
  }
  return false;
}

Lines AddEntries(const Lines& lines, const std::vector<DNSEntry>& entries) {
  FoldedNames names;
  for (const DNSEntry& entry : entries) names.insert(FoldCase(entry.Hostname));
  Lines result = keepUnmatched(lines, names);
  for (const DNSEntry& entry : entries) result.push_back(entry.String());
  return deduplicateLines(result);
}

Lines RemoveByHostname(const Lines& lines, const std::vector<std::string>& hostnames) {
  FoldedNames names;
  for (const std::string& name : hostnames) names.insert(FoldCase(name));
  return keepUnmatched(lines, names);
}

Lines deduplicateLines(const Lines& lines) {
  // Views into `lines`, which outlives the set.
  std::unordered_set<std::string_view> seen;
  seen.reserve(lines.size());
  Lines result;
  result.reserve(lines.size());
  for (const std::string& line : lines) {
    if (seen.insert(line).second) result.push_back(line);
  }
  return result;
}

std::vector<size_t> CountMatchesByHostname(const Lines& lines,
                                           const std::vector<std::string>& hostnames) {
  // Each distinct folded name counts the lines that hold it at least once; names that fold
  // alike share one count, as they match the same lines.
  std::unordered_map<std::string, size_t> counts;
  for (const std::string& name : hostnames) counts.emplace(FoldCase(name), 0);
  std::vector<size_t*> seen;
  for (const std::string& line : lines) {
    std::vector<std::string_view> fields = Fields(line);
    seen.clear();
    for (size_t i = 1; i < fields.size(); ++i) {
      auto it = counts.find(FoldCase(fields[i]));
      if (it == counts.end()) continue;
      // A name written twice on one line still counts that line once.
      if (std::find(seen.begin(), seen.end(), &it->second) != seen.end()) continue;
      seen.push_back(&it->second);
      ++it->second;
    }
  }
  std::vector<size_t> out;
  out.reserve(hostnames.size());
  for (const std::string& name : hostnames) out.push_back(counts.at(FoldCase(name)));
  return out;
}

}  // namespace tavik
