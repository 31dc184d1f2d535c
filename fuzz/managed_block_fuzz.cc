// The hosts file through the manager: any bytes are read, edited as one of the three
// commands would edit them, written back and read again, all on the in-memory file system.
//
// Properties: the split into prefix, block and postfix agrees with an independent search
// for the marker lines (or the file is refused as corrupt and nothing is written); the lines
// outside the block come back byte for byte and in place; the written file parses again to
// the same block; no temporary or backup file is left; a file with nothing to change keeps
// its exact bytes; and writing what was just read back changes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "hostfile/hostfile.h"
#include "hostfile/managed.h"
#include "testing/fake_filesystem.h"

namespace tavik::fuzz {
namespace {

constexpr const char* kHostsPath = "/etc/hosts";
constexpr const char* kBackupDir = "/opt/tavik";
constexpr std::string_view kStartText = "Hostwarden <<-> START CONFIG";
constexpr std::string_view kEndText = "Hostwarden <->> END CONFIG";

// A host name as the add and delete commands let one through: no white space and no
// control character.
std::string HostName(FuzzedDataProvider& in) {
  std::string raw = in.ConsumeRandomLengthString(24);
  std::string name;
  for (char c : raw) {
    if (c > ' ' && c < 0x7f) name += c;
  }
  return name.empty() ? "h" : name;
}

std::string Address(FuzzedDataProvider& in) {
  const uint32_t v = in.ConsumeIntegral<uint32_t>();
  return std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 255) + "." +
         std::to_string(v >> 8 & 255) + "." + std::to_string(v & 255);
}

// The file's lines as the manager must see them: split at LF, the one empty piece after a
// final LF dropped, trailing CRs stripped.
std::vector<std::string> ExpectedLines(const std::string& bytes) {
  std::vector<std::string> lines = SplitAtLF(bytes);
  if (lines.back().empty()) lines.pop_back();
  for (std::string& line : lines) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return lines;
}

std::vector<std::string> Slice(const std::vector<std::string>& lines, size_t from, size_t to) {
  return std::vector<std::string>(lines.begin() + from, lines.begin() + to);
}

// The lines of a list as owned strings; lines of the file that cannot be read break the
// property that a file read can be read again.
std::vector<std::string> ToStrings(const LineList& lines) {
  Result<Lines> read = lines.ReadAll();
  Check(read.has_value(), "the lines of a file read can be read",
        read ? "" : read.error().message());
  return *read;
}
std::vector<std::string> ToStrings(const Lines& lines) { return lines; }

enum class Edit { kAdd, kDelete, kDeleteAll };

bool MatchesAny(const std::string& line, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (lineMatchesHostname(line, name)) return true;
  }
  return false;
}

// What the edit did to the block, with the line matcher taken as given: the kept lines are
// the old ones that match no name, in order; an add appends each entry's line once, and
// the result holds no line twice; a delete keeps nothing that matches a name.
void CheckEdit(Edit edit, const std::vector<std::string>& before,
               const std::vector<std::string>& after, const std::vector<std::string>& names,
               const std::vector<DNSEntry>& entries) {
  if (edit == Edit::kDeleteAll) {
    Check(after.empty(), "delete all empties the block");
    return;
  }
  std::vector<std::string> kept;
  for (const std::string& line : before) {
    if (!MatchesAny(line, names)) kept.push_back(line);
  }
  if (edit == Edit::kDelete) {
    Check(after == kept, "a delete keeps exactly the lines that match no name", Show(after));
    return;
  }
  std::vector<std::string> want;
  auto addOnce = [&want](const std::string& line) {
    if (std::find(want.begin(), want.end(), line) == want.end()) want.push_back(line);
  };
  for (const std::string& line : kept) addOnce(line);
  for (const DNSEntry& entry : entries) addOnce(entry.IP + "\t" + entry.Hostname);
  Check(after == want, "an add keeps the other names' lines and appends each entry once",
        Show(after));
}

void RunOne(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const Edit edit = static_cast<Edit>(in.ConsumeIntegralInRange(0, 2));
  std::vector<std::string> names;
  std::vector<DNSEntry> entries;
  for (int n = in.ConsumeIntegralInRange(0, 3); n >= 0; --n) {
    names.push_back(HostName(in));
    for (int k = in.ConsumeIntegralInRange(1, 2); k > 0; --k) {
      entries.push_back(DNSEntry{Address(in), names.back()});
    }
  }
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  test::FakeFileSystem fs;
  fs.SetFile(kHostsPath, bytes, kModeRegular | 0644);
  // Reads and scan pieces of any size, down to one byte, from the input's own length, so
  // that the seeds keep their meaning.
  fs.SetPieceSize(size % 70);
  Manager manager(
      fs, ManagerOptions{[](std::chrono::milliseconds) {}, [] { return std::string("20260102"); },
                         [] { return std::chrono::system_clock::now(); }});

  // Where the markers are, found without the code under test.
  const std::vector<std::string> lines = ExpectedLines(bytes);
  int starts = 0, ends = 0;
  size_t start = 0, end = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(kStartText) != std::string::npos && starts++ == 0) start = i;
    if (lines[i].find(kEndText) != std::string::npos && ends++ == 0) end = i;
  }
  const bool noBlock = starts == 0 && ends == 0;
  const bool goodBlock = starts == 1 && ends == 1 && start < end;

  Result<HostsFile> read = manager.Read(kHostsPath);
  if (!noBlock && !goodBlock) {
    Check(!read.has_value(), "a file with misplaced or repeated markers is refused");
    Check(StartsWith(read.error().message(), "managed block is corrupt: "),
          "corrupt files are refused with the corrupt-block text", read.error().message());
    Check(fs.files().size() == 1 && fs.Find(kHostsPath)->bytes() == bytes,
          "a refused file is left untouched");
    return;
  }
  Check(read.has_value(), "a well-formed file is read", read ? "" : read.error().message());
  HostsFile file = std::move(*read);
  Check(ToStrings(file.OriginalContent) == lines, "lines are split at LF with trailing CRs removed",
        Show(ToStrings(file.OriginalContent)));
  const std::vector<std::string> prefix = noBlock ? lines : Slice(lines, 0, start);
  const std::vector<std::string> managed =
      noBlock ? std::vector<std::string>{} : Slice(lines, start + 1, end);
  const std::vector<std::string> postfix =
      noBlock ? std::vector<std::string>{} : Slice(lines, end + 1, lines.size());
  Check(ToStrings(file.PrefixContent) == prefix && ToStrings(file.ManagedContent) == managed &&
            ToStrings(file.PostfixContent) == postfix && file.HasManagedBlock == goodBlock,
        "the block lies between the marker lines");

  switch (edit) {
    case Edit::kAdd:
      file.ManagedContent = AddEntries(file.ManagedContent, entries);
      break;
    case Edit::kDelete:
      file.ManagedContent = RemoveByHostname(file.ManagedContent, names);
      break;
    case Edit::kDeleteAll:
      file.ManagedContent.clear();
      break;
  }
  const std::vector<std::string> edited = ToStrings(file.ManagedContent);
  CheckEdit(edit, managed, edited, names, entries);

  // Taken before the write, which closes the file read.
  Result<Lines> assembledRead = AssembleContent(file);
  Check(assembledRead.has_value(), "the lines to write can be assembled");
  const std::vector<std::string> assembled = *assembledRead;
  Status written = manager.Write(file, kBackupDir);
  Check(written.has_value(), "the write succeeds", written ? "" : written.error().message());
  Check(fs.files().size() == 1, "no temporary or backup file is left behind");
  const std::string& after = fs.Find(kHostsPath)->bytes();

  if (assembled == lines) {
    Check(after == bytes, "a file with nothing to change keeps its exact bytes");
  } else {
    std::string want;
    for (const std::string& line : assembled) want += line + "\n";
    Check(after == want, "the new text is every line followed by one LF");
  }

  // The user's lines, in place: the written file starts with the prefix and ends with the
  // postfix, line for line.
  const std::vector<std::string> newLines = ExpectedLines(after);
  Check(newLines.size() >= prefix.size() + postfix.size() &&
            Slice(newLines, 0, prefix.size()) == prefix &&
            Slice(newLines, newLines.size() - postfix.size(), newLines.size()) == postfix,
        "lines outside the block come back unchanged and in place", Show(newLines));

  Result<HostsFile> again = manager.Read(kHostsPath);
  Check(again.has_value(), "the written file can be read again",
        again ? "" : again.error().message());
  if (edited.empty()) {
    std::vector<std::string> all = prefix;
    all.insert(all.end(), postfix.begin(), postfix.end());
    Check(!again->HasManagedBlock && ToStrings(again->PrefixContent) == all,
          "an emptied block leaves the user's lines alone", Show(ToStrings(again->PrefixContent)));
  } else {
    Check(again->HasManagedBlock && ToStrings(again->PrefixContent) == prefix &&
              ToStrings(again->ManagedContent) == edited &&
              ToStrings(again->PostfixContent) == postfix,
          "the written file parses to the same block", Show(ToStrings(again->ManagedContent)));
  }

  // Writing back what was just read touches nothing at all: it only reads the block again.
  const size_t calls = fs.calls().size();
  Status rewrite = manager.Write(*again, kBackupDir);
  bool onlyReads = true;
  for (size_t i = calls; i < fs.calls().size(); ++i) {
    onlyReads = onlyReads && StartsWith(fs.calls()[i], "Read ");
  }
  Check(rewrite.has_value() && onlyReads && fs.Find(kHostsPath)->bytes() == after,
        "writing an unchanged file changes nothing");
}

}  // namespace
}  // namespace tavik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavik::fuzz::RunOne(data, size);
  return 0;
}
