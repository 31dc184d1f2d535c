#include "hostfile/managed.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"

namespace tavik {
namespace {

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

// A line that holds the current marker text holds the legacy one too, so one search
// finds either form.
bool isStartLine(std::string_view line) {
  return line.find(kLegacyStartText) != std::string_view::npos;
}

bool isEndLine(std::string_view line) {
  return line.find(kLegacyEndText) != std::string_view::npos;
}

BlockVerdict JudgeMarkers(const MarkerTally& t) {
  if (t.starts > 1 || t.ends > 1) return BlockVerdict::kDuplicate;
  if (t.starts == 1 && t.ends == 0) return BlockVerdict::kNoEnd;
  if (t.ends == 1 && t.starts == 0) return BlockVerdict::kNoStart;
  if (t.starts == 0) return BlockVerdict::kNoBlock;
  if (t.firstEnd < t.firstStart) return BlockVerdict::kEndFirst;
  // A line holding both texts would be its own start and end: nothing lies between, and
  // splitting there would silently drop the line.
  if (t.firstEnd == t.firstStart) return BlockVerdict::kOneLine;
  return BlockVerdict::kBlock;
}

Error CorruptBlockError(BlockVerdict verdict, size_t startLine, size_t endLine) {
  const std::string start = std::to_string(startLine);
  const std::string end = std::to_string(endLine);
  switch (verdict) {
    case BlockVerdict::kDuplicate:
      return Error(kCorrupt + "duplicate start/end markers found");
    case BlockVerdict::kNoEnd:
      return Error(kCorrupt + "start marker found at line " + start + " but no end marker");
    case BlockVerdict::kNoStart:
      return Error(kCorrupt + "end marker found at line " + end + " but no start marker");
    case BlockVerdict::kEndFirst:
      return Error(kCorrupt + "end marker (line " + end + ") appears before start marker (line " +
                   start + ")");
    default:
      return Error(kCorrupt + "start and end markers on the same line (line " + start + ")");
  }
}

std::vector<std::string_view> AssembledBlock(const HostsFile& file) {
  std::vector<std::string_view> out;
  // An empty block is written without its marker lines.
  if (file.ManagedContent.empty()) return out;
  out.reserve(file.ManagedContent.size() + 2);
  out.push_back(kStartMarker);
  out.insert(out.end(), file.ManagedContent.begin(), file.ManagedContent.end());
  out.push_back(kEndMarker);
  return out;
}

Result<Lines> AssembleContent(const HostsFile& file) {
  Result<Lines> out = file.PrefixContent.ReadAll();
  if (!out) return out;
  for (std::string_view line : AssembledBlock(file)) out->emplace_back(line);
  Result<Lines> postfix = file.PostfixContent.ReadAll();
  if (!postfix) return postfix;
  out->insert(out->end(), postfix->begin(), postfix->end());
  return out;
}

Result<ParsedBlock> ParseManagedBlock(const Lines& lines) {
  MarkerTally tally;
  for (size_t i = 0; i < lines.size(); ++i) {
    // One search instead of four keeps parsing a long list cheap.
    if (lines[i].find(kMarkerStem) == std::string_view::npos) continue;
    // Decided independently: one line may count as both.
    if (isStartLine(lines[i]) && tally.starts++ == 0) tally.firstStart = i;
    if (isEndLine(lines[i]) && tally.ends++ == 0) tally.firstEnd = i;
  }
  tally.starts = std::min(tally.starts, 2);
  tally.ends = std::min(tally.ends, 2);

  ParsedBlock block;
  const BlockVerdict verdict = JudgeMarkers(tally);
  if (verdict == BlockVerdict::kNoBlock) {
    block.prefix = lines;
    return block;
  }
  if (verdict != BlockVerdict::kBlock) {
    return Fail(CorruptBlockError(verdict, tally.firstStart + 1, tally.firstEnd + 1));
  }
  const auto start = static_cast<long>(tally.firstStart);
  const auto end = static_cast<long>(tally.firstEnd);
  block.prefix.assign(lines.begin(), lines.begin() + start);
  block.managed.assign(lines.begin() + start + 1, lines.begin() + end);
  block.postfix.assign(lines.begin() + end + 1, lines.end());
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
