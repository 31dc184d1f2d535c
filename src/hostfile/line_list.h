// A list of lines that stays where it is. The hosts file as read is not taken into memory:
// its lines, its prefix and its postfix are ranges of the file, which is kept open until it
// is written back, so that a file of a million lines costs no more memory than one of ten.
// Lists put together by hand (in tests, or a file assembled in memory) hold their lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hostfile/filesystem.h"

namespace tavik {

// Owned lines: the managed block and the results of its edits.
using Lines = std::vector<std::string>;

class LineList {
 public:
  LineList() = default;
  // Copies owned lines. Implicit, so that such a list can stand wherever lines as read are
  // expected.
  LineList(const Lines& lines);
  // The lines of bytes [begin, end) of `file`, which must begin at the start of a line: split
  // at LF, trailing CRs removed, the one empty piece after a final LF no line. `hasCR` says
  // whether the range may hold a CR at all; `endsWithLF` whether the file's last byte is a LF.
  LineList(std::shared_ptr<SourceFile> file, uint64_t begin, uint64_t end, bool hasCR,
           bool endsWithLF);

  bool empty() const;
  // The range of the file, for lists that are one (file() is null for owned lines).
  SourceFile* file() const { return file_.get(); }
  uint64_t begin() const { return begin_; }
  uint64_t end() const { return end_; }
  // A sub-range [from, to) of this list's file, with what is known of this one.
  LineList Range(uint64_t from, uint64_t to) const;
  // True when the range's bytes are already its lines each followed by a LF, but for the
  // LF that a last line of the file may lack (see lacksFinalLF).
  bool verbatim() const { return file_ && !hasCR_; }
  // True when the range ends with a last line that has no LF.
  bool lacksFinalLF() const;
  // Whether a line may hold a LF: never one split at the line feeds of a file.
  bool mayHoldLineFeeds() const { return !file_; }

  // Hands each line to `visit`, in order, as a view valid during the call; stops at the
  // first failure, of a read or of `visit`.
  Status ForEach(const std::function<Status(std::string_view)>& visit) const;
  Result<Lines> ReadAll() const;
  Result<size_t> Count() const;

  // Compares the lines; one that cannot be read compares unequal.
  friend bool operator==(const LineList& a, const Lines& b);

 private:
  std::shared_ptr<const Lines> owned_;
  std::shared_ptr<SourceFile> file_;
  uint64_t begin_ = 0;
  uint64_t end_ = 0;
  bool hasCR_ = true;
  bool endsWithLF_ = true;
};

}  // namespace tavik
