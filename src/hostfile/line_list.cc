/*
 * Presents lines either from a shared in-memory vector or from a byte range of an open file, with
 * a non-null file_ selecting the range. ForEach does the reading for both forms; ReadAll and Count
 * run on top of it, and comparison goes through ReadAll, so each call walks the list again.
 */
#include "hostfile/line_list.h"

#include <algorithm>
#include <utility>

namespace tavik {
namespace {

// Reads per call when walking a range: the file system's own window is about this large.
constexpr size_t kReadPiece = size_t{1} << 20;

std::string_view withoutTrailingCRs(std::string_view piece) {
  while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
  return piece;
}

}  // namespace

LineList::LineList(const Lines& lines) : owned_(std::make_shared<const Lines>(lines)) {}

LineList::LineList(std::shared_ptr<SourceFile> file, uint64_t begin, uint64_t end, bool hasCR,
                   bool endsWithLF)
    : file_(std::move(file)), begin_(begin), end_(end), hasCR_(hasCR), endsWithLF_(endsWithLF) {}

bool LineList::empty() const { return file_ ? begin_ == end_ : !owned_ || owned_->empty(); }

// The copy shares the file. The bounds are not checked, so `from` must be the start of a line.
LineList LineList::Range(uint64_t from, uint64_t to) const {
  LineList out = *this;
  out.begin_ = from;
  out.end_ = to;
  return out;
}

bool LineList::lacksFinalLF() const {
  // endsWithLF_ describes the file's last byte, so it says nothing about a range that stops
  // earlier.
  return file_ && begin_ < end_ && end_ == file_->Size() && !endsWithLF_;
}

Status LineList::ForEach(const std::function<Status(std::string_view)>& visit) const {
  if (!file_) {
    for (const std::string& line : owned_ ? *owned_ : Lines{}) {
      if (Status s = visit(line); !s) return s;
    }
    return {};
  }
  // A line that runs over the end of one read is put together here; all others are handed
  // on as views of the read itself.
  std::string carried;
  for (uint64_t at = begin_; at < end_;) {
    Result<std::string_view> read =
        file_->Read(at, static_cast<size_t>(std::min<uint64_t>(end_ - at, kReadPiece)));
    if (!read) return Fail(std::move(read.error()));
    // An empty read would leave `at` in place and loop forever.
    if (read->empty()) return Fail(ShrunkError(file_->Name()));
    at += read->size();
    std::string_view rest = *read;
    for (size_t lf; (lf = rest.find('\n')) != std::string_view::npos;) {
      std::string_view piece = rest.substr(0, lf);
      // Reads "ab" and "c\nd" give "abc" here, then "d" after the loop.
      if (!carried.empty()) piece = carried.append(piece);
      // CRs go only once the line is whole, since a CR may end one read and its LF start the next.
      if (Status s = visit(withoutTrailingCRs(piece)); !s) return s;
      // Cleared only after the visit, because `piece` may point into it.
      carried.clear();
      rest.remove_prefix(lf + 1);
    }
    carried.append(rest);
  }
  if (!carried.empty()) return visit(withoutTrailingCRs(carried));
  return {};
}

Result<Lines> LineList::ReadAll() const {
  Lines out;
  Status s = ForEach([&](std::string_view line) {
    out.emplace_back(line);
    return Status{};
  });
  if (!s) return Fail(std::move(s.error()));
  return out;
}

Result<size_t> LineList::Count() const {
  size_t n = 0;
  Status s = ForEach([&](std::string_view) {
    ++n;
    return Status{};
  });
  if (!s) return Fail(std::move(s.error()));
  return n;
}

bool operator==(const LineList& a, const Lines& b) {
  Result<Lines> lines = a.ReadAll();
  return lines && *lines == b;
}

}  // namespace tavik
