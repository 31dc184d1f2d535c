// A FileSystem with a cache in front of its disk, for showing what a power cut can leave.
//
// The program sees the cache: every call takes effect at once, as on the real system. Beside
// it the model keeps what is on the disk: each file's bytes, mode and owner as of its last
// Sync, with the changes made since (writes, truncations, a new mode or owner), and each
// directory's entries as of its last SyncDir, with the creations, renames and removals in it
// made since. A cut may lose any of those pending changes: each write is lost, kept whole or
// kept in its first half only (a torn write; a lost write below a kept one reads as zeros),
// each other change is kept or lost on its own, and what is kept happens in the order made.
// That promises less than any journalling file system does, so what survives every cut
// here survives it there.
//
// Call records are those of FakeFileSystem ("Rename /h/.tavik-tmp-1 /h/hosts"), and calls
// fail on cue as there. A new operation of FileSystem leaves this class abstract until it
// is given here: its record through enter(), its effect on the cache, and the changes it
// leaves pending on the disk (write, a truncation, an entry linked, renamed or removed) or
// flushes; what the model cannot say (a rename across directories) throws.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "hostfile/filesystem.h"
#include "testing/fake_filesystem.h"

namespace tavik::test {

// One file as a power cut left it.
struct CutFile {
  std::string bytes;
  FileMode mode = 0;
  std::string owner;
  std::string attributes;  // the extended attributes, as one text
};

// One state that can come back after a power cut, as far as one path is concerned.
struct CutState {
  std::optional<CutFile> file;  // what the path names, if anything
  std::set<std::string> paths;  // every file's path
};

class PowerFileSystem final : public FileSystem {
 public:
  PowerFileSystem();
  ~PowerFileSystem() override;

  // A file that is on the disk whole, as after a flush of it and its directory.
  void SetFile(const std::string& path, std::string bytes, FileMode mode = kModeRegular | 0644,
               std::string owner = "0:0", std::string attributes = "");
  // Makes `path` a mount point of its own: a rename onto it fails as busy.
  void SetMountPoint(const std::string& path) { mountPoints_.insert(path); }
  // Runs before every call takes effect, with the call's record: the moment to cut.
  void OnEachCall(std::function<void(const std::string& record)> hook) { hook_ = std::move(hook); }
  // Makes the flushes of `op` (kTempSync, kSyncFile or kSyncDir) do nothing, as a disk that
  // acknowledges flushes it has not done: to show that the cuts find what a missing flush loses.
  void IgnoreFlushes(FakeOp op) { ignored_.insert(op); }
  // The `nth` call of `op` (counted from 1) fails with `error` and changes nothing.
  void FailOn(FakeOp op, Error error, int nth);

  // Calls `visit` for every state that a cut now can bring back, with the file at `path`;
  // returns how many there were. Throws std::length_error when there would be more than a
  // million, rather than run for ever.
  size_t ForEachCutState(const std::string& path,
                         const std::function<void(const CutState&)>& visit) const;
  // How many states of the whole disk a cut now can bring back: every file's states, not
  // only one path's.
  double DiskStates() const;
  // The bytes the running program sees at `path`; nullopt when there is no file.
  std::optional<std::string> Live(const std::string& path) const;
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
  struct Disk;  // the files, the names and the changes pending on the disk
  friend class PowerTempFile;
  friend class PowerSourceFile;

  struct Cue {
    FakeOp op;
    int nth;
    Error error;
  };

  // Records the call and lets the hook cut; the second returns the error cued for the call.
  void enter(std::string record);
  [[nodiscard]] const Error* enter(FakeOp op, std::string record);
  // Appends `bytes` at `offset` of the file: in the cache at once, on the disk once flushed.
  void write(int inode, uint64_t offset, std::string_view bytes);
  void syncFile(int inode);
  int inodeAt(const std::string& path) const;  // -1 when nothing is there
  int newInode(FileMode mode, std::string owner);
  void link(const std::string& path, int inode);

  std::unique_ptr<Disk> disk_;
  std::function<void(const std::string&)> hook_;
  std::set<FakeOp> ignored_;
  std::set<std::string> mountPoints_;
  std::vector<std::string> calls_;
  std::vector<Cue> cues_;
  std::map<FakeOp, int> counts_;
  int tempCounter_ = 0;
};

// Cuts the power of a PowerFileSystem before each of its calls, and whenever Cut is called,
// and checks every state that can come back: the file at `path` must be `before` or
// `after`, byte for byte and with its mode, owner and attributes.
class CutWatch {
 public:
  struct Text {
    std::string bytes;
    FileMode mode;
    std::string owner;
    std::string attributes;
  };
  // `nameOf` gives the other files a name for leftovers(), e.g. "TMP" for every temporary
  // file.
  CutWatch(PowerFileSystem& fs, std::string path, Text before, Text after,
           std::function<std::string(const std::string& path)> nameOf);
  ~CutWatch();
  CutWatch(const CutWatch&) = delete;
  CutWatch& operator=(const CutWatch&) = delete;

  // Checks every state now; appends to verdicts() 'O' when only `before` can come back, 'N'
  // when only `after` can, 'B' when both can.
  void Cut(const std::string& when);

  const std::string& verdicts() const { return verdicts_; }
  // The record of the call before which each cut came, or the text given to Cut.
  const std::vector<std::string>& records() const { return records_; }
  size_t states() const { return states_; }
  // The states of the whole disk that the cuts stand for, summed.
  double diskStates() const { return diskStates_; }
  // The names of the other files in any state, as nameOf gives them.
  const std::set<std::string>& leftovers() const { return leftovers_; }
  // How many states held neither text, and the first of them described.
  size_t bad() const { return bad_; }
  const std::string& firstBad() const { return firstBad_; }

 private:
  char verdict(const std::string& when);

  PowerFileSystem& fs_;
  std::string path_;
  Text before_, after_;
  std::function<std::string(const std::string&)> nameOf_;
  std::string verdicts_;
  std::vector<std::string> records_;
  size_t states_ = 0;
  double diskStates_ = 0;
  std::set<std::string> leftovers_;
  size_t bad_ = 0;
  std::string firstBad_;
};

}  // namespace tavik::test
