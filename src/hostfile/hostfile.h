// The hosts file as read, and the manager that reads it and writes it back safely.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "hostfile/filesystem.h"
#include "hostfile/managed.h"

namespace tavik {

struct HostsFile {
  std::string Path;
  Lines OriginalContent;
  Lines PrefixContent;
  Lines ManagedContent;
  Lines PostfixContent;
  bool HasManagedBlock = false;
};

// The wait between the two rename attempts.
inline constexpr std::chrono::milliseconds kRenameRetryDelay{200};

// Seams for tests; empty functions mean the real clock and sleep.
struct ManagerOptions {
  std::function<void(std::chrono::milliseconds)> sleep;
  // Today's local date as YYYYMMDD.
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

bool slicesEqual(const Lines& a, const Lines& b);

// Today's local date as YYYYMMDD.
std::string LocalDateYYYYMMDD();

}  // namespace tavik
