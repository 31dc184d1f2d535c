// A scratch directory for tests that is removed with everything in it, even when an
// assertion fails.
#pragma once

#include <string>
#include <string_view>

namespace tavik::test {

class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `name`.
  std::string File(std::string_view name) const;

 private:
  std::string path_;
};

// Whole-file helpers for test set-up, raw bytes.
void WriteTestFile(const std::string& path, std::string_view bytes);
std::string ReadTestFile(const std::string& path);

}  // namespace tavik::test
