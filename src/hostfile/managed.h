// The managed block: the lines between the two marker lines, which the tool owns. Pure
// computation over lists of lines (no line terminators).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hostfile/line_list.h"

namespace tavik {

inline constexpr std::string_view kStartMarker = "# zoHostwarden <<-> START CONFIG";
inline constexpr std::string_view kEndMarker = "# zoHostwarden <->> END CONFIG";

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

// A line is a start (end) marker line when it holds this text; the current marker texts
// hold it too, with "zo" before it.
inline constexpr std::string_view kLegacyStartText = "Hostwarden <<-> START CONFIG";
inline constexpr std::string_view kLegacyEndText = "Hostwarden <->> END CONFIG";
// Both texts begin with this, so a line without it holds no marker.
inline constexpr std::string_view kMarkerStem = "Hostwarden <";
static_assert(kLegacyStartText.starts_with(kMarkerStem) && kLegacyEndText.starts_with(kMarkerStem));
static_assert(kStartMarker.ends_with(kLegacyStartText) && kEndMarker.ends_with(kLegacyEndText));

// What a walk over a file's lines found of the marker lines: how many of each (2 standing
// for two or more) and where the first of each lies, in any measure that grows down the file
// (a line's index, the offset of its first byte).
struct MarkerTally {
  int starts = 0;
  int ends = 0;
  uint64_t firstStart = 0;
  uint64_t firstEnd = 0;
};

// What the marker lines make of a file, in the order the checks run.
enum class BlockVerdict { kNoBlock, kBlock, kDuplicate, kNoEnd, kNoStart, kEndFirst, kOneLine };
BlockVerdict JudgeMarkers(const MarkerTally& tally);
// The error for a verdict other than kNoBlock and kBlock, given the numbers (from 1) of the
// first start and the first end line. It carries no cause.
Error CorruptBlockError(BlockVerdict verdict, size_t startLine, size_t endLine);
bool isStartLine(std::string_view line);
bool isEndLine(std::string_view line);

Result<ParsedBlock> ParseManagedBlock(const Lines& lines);
Lines AddEntries(const Lines& lines, const std::vector<DNSEntry>& entries);
Lines RemoveByHostname(const Lines& lines, const std::vector<std::string>& hostnames);
bool lineMatchesHostname(std::string_view line, std::string_view hostname);
Lines deduplicateLines(const Lines& lines);
// For each host name, the number of lines that lineMatchesHostname matches for it, found in
// one pass over the lines.
std::vector<size_t> CountMatchesByHostname(const Lines& lines,
                                           const std::vector<std::string>& hostnames);

// The hosts file as read, split around the managed block. The lines as read are ranges of
// the file, which stays open (see LineList); only the managed lines, which the commands
// edit, are owned strings.
struct HostsFile {
  std::string Path;
  // The file that a write replaces: Path, or its final target when Path is a symbolic
  // link. Empty means Path.
  std::string Target;
  LineList OriginalContent;
  LineList PrefixContent;
  Lines ManagedContent;
  LineList PostfixContent;
  bool HasManagedBlock = false;
  // What the file was when it was read; a write replaces it only while it still is. Empty
  // for a file put together by hand.
  std::optional<FileIdentity> Identity;
};

// The lines of the block as they are written: the current marker lines around the managed
// lines, or nothing at all when there are none.
std::vector<std::string_view> AssembledBlock(const HostsFile& file);

// The full list of lines to write: the prefix, the block, the postfix. It reads the lines
// of a file read, so it is for files of a size that fits in memory; Write itself never
// lists them.
Result<Lines> AssembleContent(const HostsFile& file);

}  // namespace tavik
