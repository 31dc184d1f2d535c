/*
 * Makes a randomly named directory under the system's temporary path and deletes it on
 * destruction. The constructor and the file helpers throw on failure, while the destructor
 * swallows errors.
 */
#include "testing/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/random.h"

namespace tavik::test {

namespace fs = std::filesystem;

ScopedTempDir::ScopedTempDir() {
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("tavik-test-" + std::to_string(RandomUint32()));
    std::error_code ec;
    // False covers both a name already taken and an error, so either one leads to a fresh random
    // name.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  // Read-only files would stop the removal on Windows; make everything writable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // A failure here does not end the loop: increment overwrites ec before the condition reads it.
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string ScopedTempDir::File(std::string_view name) const {
  return (fs::path(path_) / fs::path(std::string(name))).string();
}

void WriteTestFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadTestFile(const std::string& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  // An empty file sets failbit on s, but str() still returns an empty string.
  s << in.rdbuf();
  return s.str();
}

}  // namespace tavik::test
