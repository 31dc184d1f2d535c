#include "hostfile/managed.h"

#include <string_view>
#include <unordered_set>

#include "base/text.h"
#include "hostfile/hostfile.h"

namespace tavik {
namespace {

// The legacy texts are contained in the current ones, so a line that holds either form
// holds the legacy text; the current text is still tried first.
constexpr std::string_view kStartText = "zoHostwarden <<-> START CONFIG";
constexpr std::string_view kLegacyStartText = "Hostwarden <<-> START CONFIG";
constexpr std::string_view kEndText = "zoHostwarden <->> END CONFIG";
constexpr std::string_view kLegacyEndText = "Hostwarden <->> END CONFIG";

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

Result<ParsedBlock> ParseManagedBlock(const Lines& lines) {
  int starts = 0;
  int ends = 0;
  long firstStart = -1;
  long firstEnd = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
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

  ParsedBlock block;
  auto begin = lines.begin();
  block.prefix.assign(begin, begin + firstStart);
  block.managed.assign(begin + firstStart + 1, begin + firstEnd);
  block.postfix.assign(begin + firstEnd + 1, lines.end());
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

Lines AssembleContent(const HostsFile& file) {
  Lines out;
  out.reserve(file.PrefixContent.size() + file.ManagedContent.size() + file.PostfixContent.size() +
              2);
  out.insert(out.end(), file.PrefixContent.begin(), file.PrefixContent.end());
  // An empty block is written without its marker lines.
  if (!file.ManagedContent.empty()) {
    out.emplace_back(kStartMarker);
    out.insert(out.end(), file.ManagedContent.begin(), file.ManagedContent.end());
    out.emplace_back(kEndMarker);
  }
  out.insert(out.end(), file.PostfixContent.begin(), file.PostfixContent.end());
  return out;
}

}  // namespace tavik
