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
  return Error("read " + std::string(path) + ": the file shrank while it was being read");
}

Error NotRegularError(std::string_view what) {
  return Error("not a regular file (" + std::string(what) + ")");
}

}  // namespace tavik
