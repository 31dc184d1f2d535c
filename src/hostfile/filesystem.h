// The file operations of the hosts-file manager, behind an interface so that tests can
// stand in a file system that fails on cue. OSFileSystem is the operating system's.
//
// A hosts file can hold a million lines, so the manager never takes it into memory: it keeps
// the file open (SourceFile), scans it in place for the marker lines, reads only the managed
// block, and lets the system copy the untouched bulk into the backup and the new file.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace tavik {

// Permission bits in the low nine bits (owner, group, others), file-type bits above.
using FileMode = uint32_t;

// The type bits reported for regular files and directories, POSIX's values on every
// platform (Windows has no mode of its own: Stat derives one from the read-only attribute).
inline constexpr FileMode kModeRegular = 0100000;
inline constexpr FileMode kModeDir = 0040000;
inline constexpr FileMode kModeTypeMask = 0170000;

struct FileInfo {
  FileMode mode = 0;
  // The last modification, on the wall clock.
  std::chrono::system_clock::time_point modified{};
};

// Tells one state of a file from another without reading it: which file it is, and the size
// and times that every write and every change of its attributes move. Compared only for
// equality, and only between two answers of the same platform.
struct FileIdentity {
  uint64_t device = 0;  // Linux: st_dev; Windows: the volume's serial number
  uint64_t file = 0;    // the inode, or the file index
  uint64_t size = 0;
  int64_t modified = 0;  // the times in the system's own units, to the last digit it keeps
  int64_t changed = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Pieces of a file handed over one after another, each after the first beginning
// kScanOverlap bytes before the end of the one before it, so that any text shorter than
// half of that lies whole inside one piece, with that much around it.
inline constexpr size_t kScanOverlap = 64;

class ScanVisitor {
 public:
  // `bytes` are those at `offset` in the file. Returns false to end the scan early. The bytes
  // may be a mapping of the file that another program can cut short under it; the scan is
  // then abandoned in the middle of this call, so it must not allocate memory or hold
  // anything that needs destroying (see AbandonableVisitor).
  virtual bool Piece(uint64_t offset, std::string_view bytes) = 0;

 protected:
  ~ScanVisitor() = default;
};

// A visitor that a scan may abandon in the middle of Piece, as no destructor of it or of
// anything it holds is left to run. Only such visitors scan the hosts file (ScanForBlock).
template <typename V>
concept AbandonableVisitor =
    std::derived_from<V, ScanVisitor> && std::is_trivially_destructible_v<V>;

// A regular file opened for reading, kept open while an edit runs.
class SourceFile {
 public:
  virtual ~SourceFile() = default;
  virtual const std::string& Name() const = 0;
  // The size when the file was opened; every read ends there.
  virtual uint64_t Size() const = 0;
  // Up to `max` bytes at `offset`, at least one unless `offset` is Size(), as a view that
  // stays valid until the next call on this file. A file that has shrunk meanwhile fails.
  virtual Result<std::string_view> Read(uint64_t offset, size_t max) = 0;
  // All bytes up to Size(), in order, in overlapping pieces (see kScanOverlap).
  virtual Status Scan(ScanVisitor& visitor) = 0;
  // Called before the file is replaced by a rename. Windows cannot replace a file that is
  // open or mapped, so its version closes the file. Elsewhere the file stays open until
  // Close: the replaced file's blocks are then freed after the rename and the flush of its
  // directory, not inside them (which, on a file system that discards freed blocks, makes
  // that flush wait for the discard).
  virtual Status AllowReplace() = 0;
  // Releases the file; later reads fail, and closing again does nothing.
  virtual Status Close() = 0;
};

// An open temporary file, used by the manager directly (not through FileSystem).
class TempFile {
 public:
  virtual ~TempFile() = default;
  // Full path: the directory joined with the generated name.
  virtual const std::string& Name() const = 0;
  virtual Status Write(std::string_view bytes) = 0;  // all of the bytes
  // Appends `length` bytes of `source` from `offset`. This version reads them through
  // Read and writes them; the system's versions copy inside the kernel where they can.
  virtual Status CopyFrom(SourceFile& source, uint64_t offset, uint64_t length);
  virtual Status Sync() = 0;  // flush to stable storage
  // A second Close fails; the destructor closes a handle still open.
  virtual Status Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Status Chmod(const std::string& path, FileMode mode) = 0;
  // Gives `to` what else of `from` decides who may use it: on Linux every extended
  // attribute (the access list, security labels, user.* and trusted.*), taking away those
  // that `to` has and `from` lacks but the labels; on Windows the mandatory integrity label.
  // Called after CopyOwner and Chmod: the access list sets the group bits of the mode, and a
  // change of owner drops some attributes. One that cannot be set fails the call.
  virtual Status CopyAttributes(const std::string& from, const std::string& to) = 0;
  // Gives `to` the owner and group of `from`; on Windows its owner, group and access list
  // and its attributes other than read-only (which Chmod sets).
  virtual Status CopyOwner(const std::string& from, const std::string& to) = 0;
  // Creates a new file in `dir` whose name is `pattern` with its last "*" replaced by random
  // decimal digits, exclusively and with mode 0600.
  virtual Result<std::unique_ptr<TempFile>> CreateTemp(const std::string& dir,
                                                       const std::string& pattern) = 0;
  // The file that `path` names: the final target when it is a symbolic link, else `path`.
  virtual Result<std::string> FinalPath(const std::string& path) = 0;
  // The identity of the file that `path` names now (symbolic links followed).
  virtual Result<FileIdentity> Identify(const std::string& path) = 0;
  // True when `path` is the root of a mount of its own, as a single file bind-mounted over
  // another is (container runtimes do so with /etc/hosts): a rename cannot replace it.
  virtual Result<bool> IsMountPoint(const std::string& path) = 0;
  // The names in `dir`, without "." and "..".
  virtual Result<std::vector<std::string>> ListDir(const std::string& dir) = 0;
  // Opens a regular file for reading; anything else (a FIFO, a device, a directory) is
  // refused without being read, and without waiting for a writer.
  virtual Result<std::unique_ptr<SourceFile>> Open(const std::string& path) = 0;
  // Writes every byte of `source` over the existing file `path` from its start, cuts the
  // file to that length and flushes it to stable storage. The file stays the same file, with
  // its owner and mode; readers can see it partly written meanwhile.
  virtual Status Overwrite(const std::string& path, SourceFile& source) = 0;
  virtual Status Remove(const std::string& path) = 0;
  // Moves the file, replacing one that exists at the new path.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  // Flushes the file's bytes to stable storage.
  virtual Status SyncFile(const std::string& path) = 0;
  // Flushes the directory's entries to stable storage, so that a rename in it survives a
  // power cut (nothing to do on Windows, whose renames are written through).
  virtual Status SyncDir(const std::string& dir) = 0;
  // Creates or truncates `path`, fills it with every byte of `source` and closes it; the
  // mode applies on creation.
  virtual Status WriteFile(const std::string& path, SourceFile& source, FileMode mode) = 0;
};

// The operating system's file system (POSIX on Linux, the wide APIs on Windows). Stateless.
class OSFileSystem final : public FileSystem {
 public:
  Status Chmod(const std::string& path, FileMode mode) override;
  Status CopyAttributes(const std::string& from, const std::string& to) override;
  Status CopyOwner(const std::string& from, const std::string& to) override;
  Result<std::unique_ptr<TempFile>> CreateTemp(const std::string& dir,
                                               const std::string& pattern) override;
  Result<std::string> FinalPath(const std::string& path) override;
  Result<FileIdentity> Identify(const std::string& path) override;
  Result<bool> IsMountPoint(const std::string& path) override;
  Result<std::vector<std::string>> ListDir(const std::string& dir) override;
  Result<std::unique_ptr<SourceFile>> Open(const std::string& path) override;
  Status Overwrite(const std::string& path, SourceFile& source) override;
  Status Remove(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Result<FileInfo> Stat(const std::string& path) override;
  Status SyncDir(const std::string& dir) override;
  Status SyncFile(const std::string& path) override;
  Status WriteFile(const std::string& path, SourceFile& source, FileMode mode) override;
};

// The error of a read that found the file shorter than when it was opened; of kind kChanged,
// as another program has written the file.
Error ShrunkError(std::string_view path);
// "<op> <path>: file already closed": a call on a file after its Close.
Error ClosedError(std::string_view op, std::string_view path);
// Scan by reading `source` in pieces of `piece` bytes (the last may be shorter), each
// beginning kScanOverlap bytes before the end of the one before it: for files that cannot
// be mapped. Short reads are gathered into whole pieces; a read that brings nothing before
// the end fails as ShrunkError, and a `piece` no longer than kScanOverlap fails at once.
Status ScanByReading(SourceFile& source, ScanVisitor& visitor, size_t piece);
// The path of a new file in `dir` that CreateTemp names after `pattern`: `digits` in the
// place of its last "*", or after it when it has none. A pattern that holds a path separator
// is refused.
Result<std::string> TempFileName(const std::string& dir, const std::string& pattern,
                                 uint32_t digits);
// "not a regular file (FIFO)": the refusal of Open, naming what the file is instead.
Error NotRegularError(std::string_view what);

}  // namespace tavik
