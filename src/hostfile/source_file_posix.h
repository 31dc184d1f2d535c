// The Linux port's open files for reading, and its in-kernel copy, shared by the file
// system's operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "hostfile/filesystem.h"

namespace tavik {

class PosixSourceFile final : public SourceFile {
 public:
  PosixSourceFile(int fd, std::string name, uint64_t size);
  ~PosixSourceFile() override;

  const std::string& Name() const override { return name_; }
  uint64_t Size() const override { return size_; }
  Result<std::string_view> Read(uint64_t offset, size_t max) override;
  Status Scan(ScanVisitor& visitor) override;
  // The descriptor stays open: see SourceFile::AllowReplace.
  Status AllowReplace() override { return {}; }
  Status Close() override;

  int fd() const { return fd_; }

 private:
  Status scanMapped(ScanVisitor& visitor, std::string_view bytes);

  int fd_;
  std::string name_;
  uint64_t size_;
  std::unique_ptr<char[]> window_;
};

// Copies `length` bytes of `from` at `offset` to the current position of `to`: inside the
// kernel where both are files of this system and the file systems allow it, else through
// `from`'s reads. `toName` names the destination in errors.
Status CopyRange(SourceFile& from, uint64_t offset, int to, const std::string& toName,
                 uint64_t length);

// Writes all of `bytes`, resuming after short writes and interrupted calls.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace tavik
