// The Windows program's open files for reading: a read-only mapped view of the whole file,
// which the scan reads in place and the copies write from.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "hostfile/filesystem.h"

namespace tavik {

class WindowsSourceFile final : public SourceFile {
 public:
  WindowsSourceFile(HANDLE file, std::string name, uint64_t size);
  ~WindowsSourceFile() override;

  const std::string& Name() const override { return name_; }
  uint64_t Size() const override { return size_; }
  Result<std::string_view> Read(uint64_t offset, size_t max) override;
  Status Scan(ScanVisitor& visitor) override;
  // A mapped or open file cannot be replaced: the view, the mapping and the file go.
  Status AllowReplace() override;
  Status Close() override;

 private:
  // Maps the file once; false when it cannot be mapped, and the file is read instead.
  bool map();
  Result<std::string_view> readWindow(uint64_t offset, size_t max);
  void release();

  HANDLE file_;
  std::string name_;
  uint64_t size_;
  uint64_t mapped_ = 0;  // bytes of the view that lie within size_
  HANDLE mapping_ = nullptr;
  const char* view_ = nullptr;
  bool mapTried_ = false;
  std::unique_ptr<char[]> window_;
};

}  // namespace tavik
