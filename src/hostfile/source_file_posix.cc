// Reading the hosts file in place on Linux: the scan maps the file, the other reads copy
// through one window of memory that never grows with the file.
#include "hostfile/source_file_posix.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <utility>

#include "base/retry_posix.h"
#include "base/syserror.h"

namespace tavik {
namespace {

constexpr size_t kWindow = size_t{1} << 20;
// Linux copies at most this much per copy_file_range call anyway.
constexpr uint64_t kCopyStep = uint64_t{1} << 30;
// The page size of the page cache on every Linux this runs on (x86-64).
constexpr off_t kPage = 4096;

// A mapped file that another program truncates raises SIGBUS on the next access past its
// new end. The scan alone touches the mapping; while it runs, this handler turns the fault
// into a jump back to the scan's start, which then reports the shrunken file. The jump
// skips the rest of the visitor's call, which AbandonableVisitor makes safe. Both belong to
// the thread that scans: the fault is delivered to the thread that made it, and each scan
// puts back the action that it found.
thread_local sigjmp_buf* scanJump = nullptr;
thread_local struct sigaction beforeScan;

void onBusError(int, siginfo_t*, void*) {
  if (scanJump != nullptr) siglongjmp(*scanJump, 1);
  // A fault outside any scan is none of ours: with the earlier action back in place the
  // faulting access runs again and meets it.
  sigaction(SIGBUS, &beforeScan, nullptr);
}

// copy_file_range refuses some pairs of files (other file systems on old kernels, special
// files, some network and FUSE file systems) with these; a copy through memory still works.
bool copyRefused(int code) {
  return code == EXDEV || code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == EBADF ||
         code == ETXTBSY;
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = RetryOnEINTR([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

PosixSourceFile::PosixSourceFile(int fd, std::string name, uint64_t size)
    : fd_(fd), name_(std::move(name)), size_(size) {}

PosixSourceFile::~PosixSourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string_view> PosixSourceFile::Read(uint64_t offset, size_t max) {
  if (fd_ < 0) return Fail(ClosedError("read", name_));
  if (offset >= size_ || max == 0) return std::string_view();
  // Not filled with zeros first: a read touches only the pages it fills, as few as one for
  // the block of a large file.
  if (!window_) window_ = std::make_unique_for_overwrite<char[]>(kWindow);
  const size_t want = static_cast<size_t>(std::min<uint64_t>({max, kWindow, size_ - offset}));
  ssize_t n =
      RetryOnEINTR([&] { return ::pread(fd_, window_.get(), want, static_cast<off_t>(offset)); });
  if (n < 0) return Fail(SystemError("read", name_, LastSystemCode()));
  if (n == 0) return Fail(ShrunkError(name_));
  return std::string_view(window_.get(), static_cast<size_t>(n));
}

Status PosixSourceFile::Scan(ScanVisitor& visitor) {
  if (fd_ < 0) return Fail(ClosedError("scan", name_));
  if (size_ == 0) return {};
  // Mapped, the scan reads the page cache where it lies, which costs a quarter of copying
  // the file out of it. Where no mapping can be had (an address-space limit, a file system
  // without mappings) the file is read through the window instead.
  void* map = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_SHARED, fd_, 0);
  if (map == MAP_FAILED) return ScanByReading(*this, visitor, kWindow);
  Status scanned = scanMapped(visitor, std::string_view(static_cast<const char*>(map), size_));
  ::munmap(map, static_cast<size_t>(size_));
  return scanned;
}

Status PosixSourceFile::scanMapped(ScanVisitor& visitor, std::string_view bytes) {
  struct sigaction action = {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &beforeScan);
  sigjmp_buf jump;
  bool shrank = false;
  // The signal mask is saved too, as the jump leaves the handler with SIGBUS blocked.
  if (sigsetjmp(jump, 1) == 0) {
    scanJump = &jump;
    visitor.Piece(0, bytes);
  } else {
    shrank = true;
  }
  scanJump = nullptr;
  sigaction(SIGBUS, &beforeScan, nullptr);
  if (shrank) return Fail(ShrunkError(name_));
  return {};
}

Status PosixSourceFile::Close() {
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  window_.reset();
  if (::close(fd) != 0) return Fail(SystemError("close", name_, LastSystemCode()));
  return {};
}

Status CopyRange(SourceFile& from, uint64_t offset, int to, const std::string& toName,
                 uint64_t length) {
  auto position = static_cast<off_t>(offset);
  auto* posix = dynamic_cast<PosixSourceFile*>(&from);
  // The kernel copies whole pages quickly, but a range that begins inside a page of either
  // file (the postfix of a block that changed) costs half as much again there as a copy
  // through the window of memory does.
  const off_t at = posix != nullptr ? ::lseek(to, 0, SEEK_CUR) : -1;
  const bool whole = at >= 0 && position % kPage == 0 && at % kPage == 0;
  while (whole && length > 0) {
    const size_t step = static_cast<size_t>(std::min(length, kCopyStep));
    ssize_t n = RetryOnEINTR(
        [&] { return ::copy_file_range(posix->fd(), &position, to, nullptr, step, 0); });
    if (n < 0 && copyRefused(errno)) break;
    if (n < 0) return Fail(SystemError("copy", from.Name() + " " + toName, LastSystemCode()));
    if (n == 0) return Fail(ShrunkError(from.Name()));
    length -= static_cast<uint64_t>(n);
  }
  // What the kernel would not copy goes through memory, from where it stopped.
  while (length > 0) {
    Result<std::string_view> piece = from.Read(static_cast<uint64_t>(position),
                                               static_cast<size_t>(std::min(length, kCopyStep)));
    if (!piece) return Fail(std::move(piece.error()));
    if (piece->empty()) return Fail(ShrunkError(from.Name()));
    if (!WriteAll(to, *piece)) return Fail(SystemError("write", toName, LastSystemCode()));
    position += static_cast<off_t>(piece->size());
    length -= piece->size();
  }
  return {};
}

}  // namespace tavik
