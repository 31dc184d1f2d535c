// The hosts file as read, and the manager that reads it and writes it back safely.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "hostfile/filesystem.h"
#include "hostfile/managed.h"

namespace tavik {

// The wait between the two rename attempts.
inline constexpr std::chrono::milliseconds kRenameRetryDelay{200};

// Seams for tests; empty functions mean the real clock and sleep.
struct ManagerOptions {
  std::function<void(std::chrono::milliseconds)> sleep;
  // Stands in for LocalDateYYYYMMDD.
  std::function<std::string()> localDate;
};

class Manager {
 public:
  explicit Manager(FileSystem& fs, ManagerOptions options = {});

  Result<HostsFile> Read(const std::string& path);
  // Writes the file back when its assembled lines differ from those read, with a backup in
  // `backupDir` that exists only while the write runs.
  Status Write(const HostsFile& file, const std::string& backupDir);

  Result<std::string> createBackup(const std::string& hostsPath, const std::string& backupDir);
  Status renameWithRetry(const std::string& from, const std::string& to);

 private:
  FileSystem& fs_;
  ManagerOptions options_;
};

inline Manager NewManager(FileSystem& fs) { return Manager(fs); }

// True when both lists have the same length and equal lines, byte for byte, at every
// position. Lines that are the very same view are equal without a look at their bytes.
template <class A, class B>
bool slicesEqual(const A& a, const B& b) {
  if (a.size() != b.size()) return false;
  auto same = [](std::string_view x, std::string_view y) {
    return x.size() == y.size() && (x.data() == y.data() || x == y);
  };
  auto j = b.begin();
  for (auto i = a.begin(); i != a.end(); ++i, ++j) {
    if (!same(*i, *j)) return false;
  }
  return true;
}

// Lists that are the very same elements of one list are equal without a look at them.
inline bool slicesEqual(const LineList& a, const LineList& b) {
  return (a.begin() == b.begin() && a.end() == b.end()) || slicesEqual<LineList, LineList>(a, b);
}

// The assembled lines against the lines read, part by part: the prefix and postfix of a file
// as read are slices of the very list read, so for a file of a million lines only its block
// is looked at.
bool slicesEqual(const AssembledLines& a, const LineList& b);

// Today's local date as YYYYMMDD.
std::string LocalDateYYYYMMDD();

}  // namespace tavik
