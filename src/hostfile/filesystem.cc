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
