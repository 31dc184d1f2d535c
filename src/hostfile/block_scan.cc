#include "hostfile/block_scan.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "hostfile/managed.h"

namespace tavik {
namespace {

// The scan looks for the '<' that ends the marker texts' common stem (a byte hosts files
// hardly ever hold); the bytes of the stem before it are checked on a hit.
static_assert(kMarkerStem.back() == '<');
constexpr size_t kStemBack = kMarkerStem.size() - 1;
static_assert(kLegacyStartText.size() <= kScanOverlap / 2 &&
                  kLegacyEndText.size() <= kScanOverlap / 2,
              "a marker text lies whole in the piece that has its '<' away from the edges");

// The first of `a` or `b` in [p, end), or null. Sixteen bytes at a time with the compiler's
// vector types, which serve every target without a line of their own; the C library's
// memchr finds only one byte, and not quickly everywhere.
const char* findEither(const char* p, const char* end, char a, char b) {
  using Bytes = char __attribute__((vector_size(16)));
  Bytes va, vb;
  for (int i = 0; i < 16; ++i) va[i] = a, vb[i] = b;
  while (end - p >= 64) {
    Bytes x[4];
    std::memcpy(x, p, sizeof x);
    const Bytes hit = (x[0] == va) | (x[0] == vb) | (x[1] == va) | (x[1] == vb) | (x[2] == va) |
                      (x[2] == vb) | (x[3] == va) | (x[3] == vb);
    uint64_t words[2];
    std::memcpy(words, &hit, sizeof words);
    if ((words[0] | words[1]) != 0) break;
    p += 64;
  }
  for (; p < end; ++p) {
    if (*p == a || *p == b) return p;
  }
  return nullptr;
}

// The last `c` in [begin, end), or null.
const char* findLast(const char* begin, const char* end, char c) {
  using Bytes = char __attribute__((vector_size(16)));
  Bytes vc;
  for (int i = 0; i < 16; ++i) vc[i] = c;
  while (end - begin >= 16) {
    Bytes x;
    std::memcpy(&x, end - 16, sizeof x);
    const Bytes hit = x == vc;
    uint64_t words[2];
    std::memcpy(words, &hit, sizeof words);
    if ((words[0] | words[1]) != 0) break;
    end -= 16;
  }
  while (end > begin) {
    if (*--end == c) return end;
  }
  return nullptr;
}

// What is known of the first line of one kind of marker, and whether another line of that
// kind was seen.
struct Kind {
  int count = 0;  // 0, 1, or 2 for two or more
  LineSpan line;
  bool endKnown = false;
};

// Collects the marker lines and the CRs of the file, piece by piece. Nothing here allocates
// or owns anything (see ScanVisitor and scan below).
class MarkerVisitor final : public ScanVisitor {
 public:
  explicit MarkerVisitor(uint64_t size) : size_(size) {}

  bool Piece(uint64_t offset, std::string_view bytes) override {
    const uint64_t pieceEnd = offset + bytes.size();
    // Each position is looked at in the one piece that has kScanOverlap / 2 bytes around it.
    const size_t from = static_cast<size_t>(done_ - offset);
    const size_t to = pieceEnd >= size_
                          ? bytes.size()
                          : std::max(from, bytes.size() - std::min(bytes.size(), kScanOverlap / 2));
    const char* p = bytes.data();
    findLineEnd(start_, offset, bytes, from, to);
    findLineEnd(end_, offset, bytes, from, to);
    for (size_t i = from; i < to;) {
      const char* hit = findEither(p + i, p + to, '<', firstCR_ == kNoOffset ? '\r' : '<');
      if (hit == nullptr) break;
      const auto at = static_cast<size_t>(hit - p);
      if (*hit == '\r') {
        firstCR_ = offset + at;
      } else if (at >= kStemBack &&
                 bytes.substr(at - kStemBack, kMarkerStem.size()) == kMarkerStem) {
        const size_t stem = at - kStemBack;
        const std::string_view text = bytes.substr(stem);
        if (text.starts_with(kLegacyStartText)) found(start_, offset, bytes, stem, to);
        if (text.starts_with(kLegacyEndText)) found(end_, offset, bytes, stem, to);
      }
      i = at + 1;
    }
    if (firstCR_ != kNoOffset) {
      if (const char* cr = findLast(p + from, p + to, '\r')) lastCR_ = offset + (cr - p);
    }
    if (const char* lf = findLast(p + from, p + to, '\n')) lastLF_ = offset + (lf - p);
    if (pieceEnd == size_ && !bytes.empty()) endsWithLF_ = bytes.back() == '\n';
    done_ = offset + to;
    return true;
  }

  BlockLayout Layout() {
    for (Kind* kind : {&start_, &end_}) {
      if (kind->count > 0 && !kind->endKnown) kind->line.end = size_;
    }
    BlockLayout out;
    out.size = size_;
    out.start = start_.line;
    out.end = end_.line;
    out.endsWithLF = endsWithLF_;
    out.firstCR = firstCR_;
    out.lastCR = lastCR_;
    return out;
  }
  MarkerTally Tally() const {
    return MarkerTally{start_.count, end_.count, start_.line.begin, end_.line.begin};
  }

 private:
  // A marker text at `stem`: the first of its kind fixes its line; a later one counts only
  // when it lies past the end of that line.
  void found(Kind& kind, uint64_t offset, std::string_view bytes, size_t stem, size_t to) {
    if (kind.count == 0) {
      kind.count = 1;
      const char* lf = findLast(bytes.data(), bytes.data() + stem, '\n');
      kind.line.begin = lf != nullptr          ? offset + (lf - bytes.data()) + 1
                        : lastLF_ == kNoOffset ? 0
                                               : lastLF_ + 1;
      findLineEnd(kind, offset, bytes, stem, to);
    } else if (kind.endKnown && offset + stem > kind.line.end) {
      kind.count = 2;
    }
  }
  static void findLineEnd(Kind& kind, uint64_t offset, std::string_view bytes, size_t from,
                          size_t to) {
    if (kind.count == 0 || kind.endKnown || from >= to) return;
    const void* lf = std::memchr(bytes.data() + from, '\n', to - from);
    if (lf == nullptr) return;
    kind.line.end = offset + static_cast<size_t>(static_cast<const char*>(lf) - bytes.data());
    kind.endKnown = true;
  }

  const uint64_t size_;
  uint64_t done_ = 0;
  uint64_t lastLF_ = kNoOffset;
  uint64_t firstCR_ = kNoOffset;
  uint64_t lastCR_ = kNoOffset;
  bool endsWithLF_ = false;
  Kind start_;
  Kind end_;
};

// Counts the LFs before two offsets, for the line numbers of an error.
class LineCounter final : public ScanVisitor {
 public:
  LineCounter(uint64_t size, uint64_t a, uint64_t b) : size_(size), limits_{a, b} {}

  bool Piece(uint64_t offset, std::string_view bytes) override {
    const uint64_t pieceEnd = offset + bytes.size();
    const uint64_t to = pieceEnd >= size_ ? pieceEnd : pieceEnd - kScanOverlap / 2;
    for (uint64_t at = done_; at < to; ++at) {
      if (bytes[static_cast<size_t>(at - offset)] != '\n') continue;
      for (int i = 0; i < 2; ++i) counts_[i] += at < limits_[i] ? 1 : 0;
    }
    done_ = to;
    return done_ < limits_[0] || done_ < limits_[1];
  }
  size_t Number(int i) const { return counts_[i] + 1; }

 private:
  const uint64_t size_;
  const uint64_t limits_[2];
  uint64_t done_ = 0;
  size_t counts_[2] = {0, 0};
};

// Every scan of the hosts file goes through here, so that a visitor that came to own
// something would fail to build rather than leak when the mapped file is cut short.
template <AbandonableVisitor V>
Status scan(SourceFile& file, V& visitor) {
  return file.Scan(visitor);
}

}  // namespace

Result<BlockLayout> ScanForBlock(SourceFile& file) {
  MarkerVisitor markers(file.Size());
  if (Status s = scan(file, markers); !s) return Fail(std::move(s.error()));
  BlockLayout layout = markers.Layout();
  const MarkerTally tally = markers.Tally();
  const BlockVerdict verdict = JudgeMarkers(tally);
  if (verdict == BlockVerdict::kBlock) layout.found = true;
  if (verdict == BlockVerdict::kNoBlock || verdict == BlockVerdict::kBlock) return layout;

  // Only a corrupt file pays for numbering its lines.
  LineCounter counter(file.Size(), tally.firstStart, tally.firstEnd);
  if (Status s = scan(file, counter); !s) return Fail(std::move(s.error()));
  layout.corrupt = CorruptBlockError(verdict, counter.Number(0), counter.Number(1));
  return layout;
}

}  // namespace tavik
