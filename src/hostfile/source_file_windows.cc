#include "hostfile/source_file_windows.h"

#include <algorithm>
#include <utility>

#include "base/syserror.h"

namespace tavik {
namespace {

constexpr size_t kWindow = size_t{1} << 20;

}  // namespace

WindowsSourceFile::WindowsSourceFile(HANDLE file, std::string name, uint64_t size)
    : file_(file), name_(std::move(name)), size_(size) {}

WindowsSourceFile::~WindowsSourceFile() { release(); }

bool WindowsSourceFile::map() {
  if (mapTried_) return view_ != nullptr;
  mapTried_ = true;
  // An empty file cannot be mapped, and needs no mapping.
  if (size_ == 0) return false;
  mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping_ == nullptr) return false;
  view_ = static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
  if (view_ == nullptr) {
    CloseHandle(mapping_);
    mapping_ = nullptr;
  }
  // The view has the file's size now, which is less than when it was opened if another
  // program cut it short in between: reads past that fail, as they do without a mapping.
  LARGE_INTEGER now;
  if (view_ != nullptr && GetFileSizeEx(file_, &now)) {
    mapped_ = std::min(size_, static_cast<uint64_t>(now.QuadPart));
  }
  return view_ != nullptr;
}

Result<std::string_view> WindowsSourceFile::Read(uint64_t offset, size_t max) {
  if (file_ == INVALID_HANDLE_VALUE) return Fail(ClosedError("read", name_));
  if (offset >= size_ || max == 0) return std::string_view();
  if (!map()) return readWindow(offset, max);
  if (offset >= mapped_) return Fail(ShrunkError(name_));
  const size_t n = static_cast<size_t>(std::min<uint64_t>(max, mapped_ - offset));
  return std::string_view(view_ + offset, n);
}

Result<std::string_view> WindowsSourceFile::readWindow(uint64_t offset, size_t max) {
  if (!window_) window_ = std::make_unique_for_overwrite<char[]>(kWindow);
  const DWORD want = static_cast<DWORD>(std::min<uint64_t>({max, kWindow, size_ - offset}));
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(file_, window_.get(), want, &got, &at)) {
    const unsigned long code = LastSystemCode();
    if (code != ERROR_HANDLE_EOF) return Fail(SystemError("read", name_, code));
  }
  if (got == 0) return Fail(ShrunkError(name_));
  return std::string_view(window_.get(), got);
}

Status WindowsSourceFile::Scan(ScanVisitor& visitor) {
  if (file_ == INVALID_HANDLE_VALUE) return Fail(ClosedError("scan", name_));
  if (size_ == 0) return {};
  if (map()) {
    // No other program can open the file for writing while it is open here (see Open), and
    // Windows refuses to cut a mapped file short anyway: nothing can vanish under the scan.
    if (mapped_ < size_) return Fail(ShrunkError(name_));
    visitor.Piece(0, std::string_view(view_, static_cast<size_t>(size_)));
    return {};
  }
  // Read goes through the window once the mapping has failed.
  return ScanByReading(*this, visitor, kWindow);
}

void WindowsSourceFile::release() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  view_ = nullptr;
  mapping_ = nullptr;
  file_ = INVALID_HANDLE_VALUE;
  window_.reset();
}

Status WindowsSourceFile::AllowReplace() {
  release();
  return {};
}

Status WindowsSourceFile::Close() {
  release();
  return {};
}

}  // namespace tavik
