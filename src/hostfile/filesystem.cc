// What the file systems share, on every platform.
#include "hostfile/filesystem.h"

#include <algorithm>
#include <string>

#include "base/path.h"

namespace tavik {
namespace {

// Pieces of a read-and-write copy: large enough that the calls cost nothing next to the
// bytes, small enough for a window of memory that never grows with the file.
constexpr size_t kCopyPiece = size_t{1} << 20;

// The `want` bytes at `offset`, at most as many as remain: as Read hands them out when one
// read brings them all, else gathered in `gathered` from as many reads as it takes (Read may
// return as little as one byte).
Result<std::string_view> readPiece(SourceFile& source, uint64_t offset, size_t want,
                                   std::string& gathered) {
  Result<std::string_view> read = source.Read(offset, want);
  if (!read || read->size() == want) return read;
  gathered.assign(*read);
  while (gathered.size() < want) {
    // An empty read before the end: the file has been cut short since it was opened.
    if (read->empty()) return Fail(ShrunkError(source.Name()));
    read = source.Read(offset + gathered.size(), want - gathered.size());
    if (!read) return read;
    gathered.append(*read);
  }
  return std::string_view(gathered);
}

}  // namespace

Status TempFile::CopyFrom(SourceFile& source, uint64_t offset, uint64_t length) {
  while (length > 0) {
    Result<std::string_view> piece =
        source.Read(offset, static_cast<size_t>(std::min<uint64_t>(length, kCopyPiece)));
    if (!piece) return Fail(std::move(piece.error()));
    if (piece->empty()) return Fail(ShrunkError(source.Name()));
    if (Status written = Write(*piece); !written) return written;
    offset += piece->size();
    length -= piece->size();
  }
  return {};
}

Error ShrunkError(std::string_view path) {
  return Error("read " + std::string(path) + ": the file shrank while it was being read",
               ErrorKind::kChanged);
}

Error ClosedError(std::string_view op, std::string_view path) {
  return Error(std::string(op) + " " + std::string(path) + ": file already closed");
}

Status ScanByReading(SourceFile& source, ScanVisitor& visitor, size_t piece) {
  // A piece no longer than the overlap would begin where the one before it began.
  if (piece <= kScanOverlap) {
    return Fail(Error("scan " + source.Name() + ": pieces of " + std::to_string(piece) +
                      " bytes cannot pass their overlap"));
  }
  std::string gathered;
  for (uint64_t offset = 0; offset < source.Size();) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(piece, source.Size() - offset));
    Result<std::string_view> bytes = readPiece(source, offset, want, gathered);
    if (!bytes) return Fail(std::move(bytes.error()));
    if (!visitor.Piece(offset, *bytes) || offset + want == source.Size()) break;
    offset += want - kScanOverlap;
  }
  return {};
}

Result<std::string> TempFileName(const std::string& dir, const std::string& pattern,
                                 uint32_t digits) {
  const bool windows = kNativePathStyle == PathStyle::kWindows;
  if (pattern.find_first_of(windows ? "/\\" : "/") != std::string::npos) {
    return Fail("createtemp " + pattern + ": pattern contains path separator");
  }
  std::string name = pattern;
  if (const size_t star = name.rfind('*'); star != std::string::npos) {
    name.replace(star, 1, std::to_string(digits));
  } else {
    name += std::to_string(digits);
  }
  return JoinPath(dir, name);
}

Error NotRegularError(std::string_view what) {
  return Error("not a regular file (" + std::string(what) + ")");
}

}  // namespace tavik
