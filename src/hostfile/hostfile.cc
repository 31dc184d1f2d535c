#include "hostfile/hostfile.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include "base/random.h"
#include "base/text.h"

namespace tavik {
namespace {

constexpr FileMode kBackupMode = 0600;
constexpr const char* kTempPattern = ".tavik-tmp-*";

// Removes the temporary file and then the backup on every failure return of Write, unless
// the write was marked done. Removal errors are never reported.
class WriteCleanup {
 public:
  WriteCleanup(FileSystem& fs, std::string temp, std::string backup)
      : fs_(fs), temp_(std::move(temp)), backup_(std::move(backup)) {}
  WriteCleanup(const WriteCleanup&) = delete;
  WriteCleanup& operator=(const WriteCleanup&) = delete;
  ~WriteCleanup() {
    if (done_) return;
    (void)fs_.Remove(temp_);
    (void)fs_.Remove(backup_);
  }
  void MarkDone() { done_ = true; }

 private:
  FileSystem& fs_;
  std::string temp_;
  std::string backup_;
  bool done_ = false;
};

}  // namespace

std::string LocalDateYYYYMMDD() {
  // std::localtime shares one static buffer per process on some C libraries.
  static std::mutex mu;
  std::time_t now = std::time(nullptr);
  std::lock_guard lock(mu);
  const std::tm* tm = std::localtime(&now);
  if (tm == nullptr) return "00000000";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday);
  return buf;
}

bool slicesEqual(const Lines& a, const Lines& b) { return a == b; }

Manager::Manager(FileSystem& fs, ManagerOptions options) : fs_(fs), options_(std::move(options)) {
  if (!options_.sleep) {
    options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  }
  if (!options_.localDate) options_.localDate = LocalDateYYYYMMDD;
}

Result<HostsFile> Manager::Read(const std::string& path) {
  Result<std::string> bytes = fs_.ReadFile(path);
  if (!bytes) return FailWrap("reading hosts file " + path, std::move(bytes.error()));

  Lines lines = Split(*bytes, "\n");
  // Only the single empty piece after a final LF (or of an empty file) goes; blank lines
  // before it are the user's.
  if (lines.back().empty()) lines.pop_back();
  for (std::string& line : lines) {
    size_t end = line.size();
    while (end > 0 && line[end - 1] == '\r') --end;
    line.resize(end);
  }

  Result<ParsedBlock> block = ParseManagedBlock(lines);
  if (!block) return Fail(std::move(block.error()));

  HostsFile file;
  file.Path = path;
  file.OriginalContent = std::move(lines);
  file.PrefixContent = std::move(block->prefix);
  file.ManagedContent = std::move(block->managed);
  file.PostfixContent = std::move(block->postfix);
  file.HasManagedBlock = block->found;
  return file;
}

Status Manager::Write(const HostsFile& file, const std::string& backupDir) {
  Lines lines = AssembleContent(file);
  if (slicesEqual(lines, file.OriginalContent)) return {};

  size_t size = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Lines read never hold a LF; one from an edit (a host name carrying a line break)
    // would smuggle extra lines, even marker lines, into the file.
    if (lines[i].find('\n') != std::string::npos) {
      return Fail("refusing to write hosts file: line " + std::to_string(i + 1) +
                  " contains a line feed");
    }
    size += lines[i].size() + 1;
  }
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }

  Result<FileInfo> info = fs_.Stat(file.Path);
  if (!info) return FailWrap("checking hosts file permissions", std::move(info.error()));
  const FileMode mode = info->mode;

  Result<std::string> backup = createBackup(file.Path, backupDir);
  if (!backup) return FailWrap("creating backup", std::move(backup.error()));

  Result<std::unique_ptr<TempFile>> created = fs_.CreateTemp(DirName(file.Path), kTempPattern);
  if (!created) {
    (void)fs_.Remove(*backup);
    return FailWrap("creating temp file", std::move(created.error()));
  }
  std::unique_ptr<TempFile> temp = std::move(*created);
  const std::string tempPath = temp->Name();
  WriteCleanup cleanup(fs_, tempPath, *backup);

  // The handle is closed before any clean-up: an open file cannot be removed on Windows.
  if (Status written = temp->Write(text); !written) {
    (void)temp->Close();
    return FailWrap("writing temp file", std::move(written.error()));
  }
  Status synced = temp->Sync();
  (void)temp->Close();
  if (!synced) return FailWrap("syncing temp file", std::move(synced.error()));

  if (Status chmod = fs_.Chmod(tempPath, mode); !chmod) {
    return FailWrap("setting temp file permissions", std::move(chmod.error()));
  }
  if (Status renamed = renameWithRetry(tempPath, file.Path); !renamed) {
    return FailWrap("renaming temp file to hosts file", std::move(renamed.error()));
  }

  cleanup.MarkDone();
  (void)fs_.Remove(*backup);
  return {};
}

Result<std::string> Manager::createBackup(const std::string& hostsPath,
                                          const std::string& backupDir) {
  Result<std::string> bytes = fs_.ReadFile(hostsPath);
  if (!bytes) return FailWrap("reading hosts file for backup", std::move(bytes.error()));

  char hex[8];
  std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(RandomUint16()));
  std::string name = "hosts.bak." + options_.localDate() + "-" + hex;
  std::string path = JoinPath(backupDir, name);

  if (Status written = fs_.WriteFile(path, *bytes, kBackupMode); !written) {
    return FailWrap("writing backup file " + path, std::move(written.error()));
  }
  return path;
}

Status Manager::renameWithRetry(const std::string& from, const std::string& to) {
  if (fs_.Rename(from, to)) return {};
  // The first error is dropped: a scanner or indexer holding the file briefly is the usual
  // cause on Windows, and the second attempt's answer is the one that counts.
  options_.sleep(kRenameRetryDelay);
  return fs_.Rename(from, to);
}

}  // namespace tavik
