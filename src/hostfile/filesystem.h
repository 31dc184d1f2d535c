// The file operations of the hosts-file manager, behind an interface so that tests can
// stand in a file system that fails on cue. OSFileSystem is the operating system's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
};

// An open temporary file, used by the manager directly (not through FileSystem).
class TempFile {
 public:
  virtual ~TempFile() = default;
  // Full path: the directory joined with the generated name.
  virtual const std::string& Name() const = 0;
  virtual Status Write(std::string_view bytes) = 0;  // all of the bytes
  virtual Status Sync() = 0;                         // flush to stable storage
  // A second Close fails; the destructor closes a handle still open.
  virtual Status Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Status Chmod(const std::string& path, FileMode mode) = 0;
  // Creates a new file in `dir` whose name is `pattern` with its last "*" replaced by random
  // decimal digits, exclusively and with mode 0600.
  virtual Result<std::unique_ptr<TempFile>> CreateTemp(const std::string& dir,
                                                       const std::string& pattern) = 0;
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  virtual Status Remove(const std::string& path) = 0;
  // Moves the file, replacing one that exists at the new path.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  // Creates or truncates, writes all bytes, closes; the mode applies on creation.
  virtual Status WriteFile(const std::string& path, std::string_view bytes, FileMode mode) = 0;
};

// The operating system's file system (POSIX on Linux, the wide APIs on Windows). Stateless.
class OSFileSystem final : public FileSystem {
 public:
  Status Chmod(const std::string& path, FileMode mode) override;
  Result<std::unique_ptr<TempFile>> CreateTemp(const std::string& dir,
                                               const std::string& pattern) override;
  Result<std::string> ReadFile(const std::string& path) override;
  Status Remove(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Result<FileInfo> Stat(const std::string& path) override;
  Status WriteFile(const std::string& path, std::string_view bytes, FileMode mode) override;
};

}  // namespace tavik
