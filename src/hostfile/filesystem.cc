// What the file systems share, on every platform.
#include "hostfile/filesystem.h"

#include <algorithm>
#include <string>

namespace tavik {
namespace {

// Pieces of a read-and-write copy: large enough that the calls cost nothing next to the
// bytes, small enough for a window of memory that never grows with the file.
constexpr size_t kCopyPiece = size_t{1} << 20;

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
  for (uint64_t offset = 0;;) {
    Result<std::string_view> read = source.Read(offset, piece);
    if (!read) return Fail(std::move(read.error()));
    if (!visitor.Piece(offset, *read)) return {};
    const uint64_t end = offset + read->size();
    if (end >= source.Size()) return {};
    offset = end - kScanOverlap;
  }
}

Error NotRegularError(std::string_view what) {
  return Error("not a regular file (" + std::string(what) + ")");
}

}  // namespace tavik
