// An in-memory FileSystem for tests of the hosts-file manager. It records every call in
// order, as one text per call ("Rename /h/.tavik-tmp-1 /h/hosts"), and fails on cue at any
// step, including the steps on the open temporary file and on files opened for reading.
//
// A file's bytes are shared with the handles that read it, as an inode is: replacing the file
// (SetFile, Rename) leaves open handles reading the old bytes, while Truncate cuts them short
// under every handle, as another program truncating the file in place would, and Rewrite
// changes them under every handle, as another program writing over it would.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hostfile/filesystem.h"

namespace tavik::test {

enum class FakeOp {
  kChmod,
  kCopyAttributes,
  kCopyOwner,
  kCreateTemp,
  kFinalPath,
  kIdentify,
  kIsMountPoint,
  kListDir,
  kOpen,
  kOverwrite,  // a failing one leaves the first half of the new bytes, as a full disk would
  kRemove,
  kRename,
  kStat,
  kSyncDir,
  kSyncFile,
  kWriteFile,
  kTempWrite,  // Write on a handle from CreateTemp
  kTempCopy,   // CopyFrom on a handle from CreateTemp
  kTempSync,
  kTempClose,
  kSourceRead,  // Read on a handle from Open
  kSourceScan,
};

class FakeFileSystem final : public FileSystem {
 public:
  struct File {
    std::shared_ptr<std::string> data;
    FileMode mode = 0;
    std::string owner = "0:0";
    std::chrono::system_clock::time_point modified{};
    // Extended attributes (on Windows, the integrity label) by name.
    std::map<std::string, std::string> attributes;
    uint64_t inode = 0;
    uint64_t version = 0;  // moved by every change of the bytes or the attributes
    const std::string& bytes() const { return *data; }
  };

  // The file gets a new inode, stamped with the current time unless one is given.
  void SetFile(const std::string& path, std::string bytes, FileMode mode = kModeRegular | 0644,
               std::chrono::system_clock::time_point modified = std::chrono::system_clock::now());
  void SetOwner(const std::string& path, std::string owner);
  void SetAttribute(const std::string& path, const std::string& name, std::string value);
  // A symbolic link at `path` to `target`, which Open, Stat, FinalPath and the source of
  // CopyOwner follow, and which Rename and Remove replace or remove as a link.
  void SetLink(const std::string& path, std::string target);
  // Cuts the file's bytes to `size` in place, under every handle open on it.
  void Truncate(const std::string& path, size_t size);
  // Replaces the file's bytes in place, under every handle open on it.
  void Rewrite(const std::string& path, std::string bytes);
  // Makes `path` a mount point: IsMountPoint says so, and Rename onto it fails with kBusy.
  void SetMountPoint(const std::string& path) { mountPoints_.push_back(path); }
  // Runs `action` as the `nth` call of `op` from now on (counted from 1) begins, as another
  // program acting at that moment would.
  void OnCall(FakeOp op, int nth, std::function<void()> action);
  // Read returns at most this many bytes, and Scan moves on this many bytes from one piece
  // to the next (its pieces overlap by kScanOverlap); 0, the default, means the whole rest
  // of the file in one.
  void SetPieceSize(size_t bytes) { pieceSize_ = bytes; }
  // The `nth` call of `op` from now on (counted from 1) fails with `error`; with nth 0
  // every later call does. A failing call changes nothing, but for kOverwrite.
  void FailOn(FakeOp op, Error error, int nth = 0);
  // The `nth` call of `op` from now on throws std::bad_alloc instead, as an allocation
  // inside it would; it changes nothing either.
  void ThrowOn(FakeOp op, int nth);

  const File* Find(const std::string& path) const;
  const std::map<std::string, File>& files() const { return files_; }
  // Call records: "<Op> <arguments>", modes in octal, e.g. "WriteFile /b/hosts.bak.x 600";
  // calls on handles name the handle's file: "Write /h/.tavik-tmp-1", "Scan /h/hosts", and
  // a temporary file's handle destroyed without Close records "Drop /h/.tavik-tmp-1".
  const std::vector<std::string>& calls() const { return calls_; }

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

 private:
  friend class FakeTempFile;
  friend class FakeSourceFile;
  struct Cue {
    FakeOp op;
    int nth;
    int base;  // calls of `op` made before the cue was set
    Error error;
    bool raise = false;            // throw std::bad_alloc rather than fail with `error`
    std::function<void()> action;  // run instead of failing, when set
  };

  // Records the call and returns the cued error for it, if any.
  const Error* enter(FakeOp op, std::string record);
  // The path with symbolic links followed.
  std::string follow(const std::string& path) const;
  File newFile(std::string bytes, FileMode mode, std::chrono::system_clock::time_point modified);
  bool isMountPoint(const std::string& path) const;

  std::map<std::string, File> files_;
  std::map<std::string, std::string> links_;
  std::vector<std::string> calls_;
  std::vector<Cue> cues_;
  std::map<FakeOp, int> counts_;
  std::vector<std::string> mountPoints_;
  int tempCounter_ = 0;
  uint64_t inodes_ = 0;
  size_t pieceSize_ = 0;
};

// "0644"-style octal text of a mode, as the call records show it.
std::string OctalMode(FileMode mode);

}  // namespace tavik::test
