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

// The error of a write that found the hosts file changed on disk since it was read: another
// program wrote it meanwhile. Its kind is kChanged; the whole edit can be done again.
Error ChangedError(std::string_view path);

// Seams for tests; empty functions mean the real clock and sleep.
struct ManagerOptions {
  std::function<void(std::chrono::milliseconds)> sleep;
  // Stands in for LocalDateYYYYMMDD.
  std::function<std::string()> localDate;
  std::function<std::chrono::system_clock::time_point()> now;
};

class Manager {
 public:
  explicit Manager(FileSystem& fs, ManagerOptions options = {});

  // Removes the temporary files that killed runs left beside the hosts file at `path` (where
  // it is a link, beside its target) once they are older than kStaleAge: only under the
  // instance lock, where no live run of ours is writing one. What cannot be listed or
  // removed stays; the read reports a hosts file that cannot be found.
  void RemoveStaleTemps(const std::string& path);
  // Keeps the file open in the HostsFile (see LineList).
  Result<HostsFile> Read(const std::string& path);
  // Writes the file back when its assembled lines differ from those read, with a backup in
  // `backupDir` that exists only while the write runs. The file read is closed on the way:
  // a HostsFile that was written cannot be written again. When the file on disk is no longer
  // the one read, nothing is replaced and the error is ChangedError's.
  Status Write(const HostsFile& file, const std::string& backupDir);

 private:
  Result<std::string> createBackup(const std::string& hostsPath, const std::string& backupDir);
  Status checkUnchanged(const HostsFile& file, const std::string& target);

  FileSystem& fs_;
  ManagerOptions options_;
};

inline Manager NewManager(FileSystem& fs) { return Manager(fs); }

// Today's local date as YYYYMMDD.
std::string LocalDateYYYYMMDD();

}  // namespace tavik
