// An in-memory FileSystem for tests of the hosts-file manager. It records every call in
// order, as one text per call ("Rename /h/.tavik-tmp-1 /h/hosts"), and fails on cue at any
// step, including the steps on the open temporary file.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hostfile/filesystem.h"

namespace tavik::testing {

enum class FakeOp {
  kChmod,
  kCreateTemp,
  kReadFile,
  kRemove,
  kRename,
  kStat,
  kWriteFile,
  kTempWrite,  // Write on a handle from CreateTemp
  kTempSync,
  kTempClose,
};

class FakeFileSystem final : public FileSystem {
 public:
  struct File {
    std::string bytes;
    FileMode mode = 0;
  };

  void SetFile(const std::string& path, std::string bytes, FileMode mode = kModeRegular | 0644);
  // The `nth` call of `op` from now on (counted from 1) fails with `error`; with nth 0
  // every later call does. A failing call changes nothing.
  void FailOn(FakeOp op, Error error, int nth = 0);

  const File* Find(const std::string& path) const;
  const std::map<std::string, File>& files() const { return files_; }
  // Call records: "<Op> <arguments>", modes in octal, e.g. "WriteFile /b/hosts.bak.x 600".
  const std::vector<std::string>& calls() const { return calls_; }

  Status Chmod(const std::string& path, FileMode mode) override;
  Result<std::unique_ptr<TempFile>> CreateTemp(const std::string& dir,
                                               const std::string& pattern) override;
  Result<std::string> ReadFile(const std::string& path) override;
  Status Remove(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Result<FileInfo> Stat(const std::string& path) override;
  Status WriteFile(const std::string& path, std::string_view bytes, FileMode mode) override;

 private:
  friend class FakeTempFile;
  struct Cue {
    FakeOp op;
    int nth;
    int base;  // calls of `op` made before the cue was set
    Error error;
  };

  // Records the call and returns the cued error for it, if any.
  const Error* enter(FakeOp op, std::string record);

  std::map<std::string, File> files_;
  std::vector<std::string> calls_;
  std::vector<Cue> cues_;
  std::map<FakeOp, int> counts_;
  int tempCounter_ = 0;
};

// "0644"-style octal text of a mode, as the call records show it.
std::string OctalMode(FileMode mode);

}  // namespace tavik::testing
