#include "hostfile/hostfile.h"

#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/path.h"
#include "base/random.h"
#include "hostfile/memory_hint.h"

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

// The number (from 1) of the first line to write that holds a LF, or 0. Lines read never hold
// one; one from an edit (a host name carrying a line break) would smuggle extra lines, even
// marker lines, into the file. Lists split at their line feeds are not searched.
size_t firstLineWithLineFeed(const HostsFile& file) {
  size_t number = 0;
  auto search = [&](const auto& lines, bool mayHold) {
    if (!mayHold) {
      number += lines.size();
      return false;
    }
    for (std::string_view line : lines) {
      ++number;
      if (line.find('\n') != std::string_view::npos) return true;
    }
    return false;
  };
  const bool block = !file.ManagedContent.empty();
  if (search(file.PrefixContent, file.PrefixContent.mayHoldLineFeeds())) return number;
  number += block ? 1 : 0;
  if (search(file.ManagedContent, true)) return number;
  number += block ? 1 : 0;
  if (search(file.PostfixContent, file.PostfixContent.mayHoldLineFeeds())) return number;
  return 0;
}

// Splits the file's text at every LF into views of one shared copy of it. Only the single
// empty piece after a final LF (or of an empty file) goes, as blank lines before it are the
// user's; trailing CRs leave every line.
LineList splitLines(std::string bytes) {
  auto storage = std::make_shared<LineStorage>();
  storage->text = std::move(bytes);
  storage->mayHoldLineFeeds = false;
  const std::string_view text = storage->text;
  // A guess (blocklist lines run to 30 or 40 bytes) rather than a count: counting would be
  // one more pass over the whole text.
  storage->lines.reserve(text.size() / 32 + 16);
  PreferHugePages(storage->lines.data(), storage->lines.capacity() * sizeof(std::string_view));
  bool trimmed = false;
  for (size_t start = 0;;) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos && start == text.size()) break;
    const size_t stop = lf == std::string_view::npos ? text.size() : lf;
    size_t end = stop;
    while (end > start && text[end - 1] == '\r') --end;
    trimmed = trimmed || end != stop;
    storage->lines.push_back(text.substr(start, end - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  storage->eachLineEndsInLF = !trimmed && (text.empty() || text.back() == '\n');
  return LineList(std::move(storage));
}

// Writes lines through the temporary file, each followed by LF. Lines that lie back to back
// in `source`, each followed there by a LF, are written straight from it as one run, so the
// untouched bulk of a large file is never copied in memory; other lines (the block, lines
// that ended in CR LF) pass through a buffer of bounded size.
class LineWriter {
 public:
  LineWriter(TempFile& file, std::string_view source) : file_(file), source_(source) {}

  Status Add(std::string_view line) {
    if (followedByLF(line)) {
      if (Status s = flushBuffer(); !s) return s;
      if (!run_.empty() && run_.data() + run_.size() == line.data()) {
        run_ = std::string_view(run_.data(), run_.size() + line.size() + 1);
        return {};
      }
      if (Status s = flushRun(); !s) return s;
      run_ = std::string_view(line.data(), line.size() + 1);
      return {};
    }
    if (Status s = flushRun(); !s) return s;
    buffer_ += line;
    buffer_ += '\n';
    return buffer_.size() >= kBufferLimit ? flushBuffer() : Status{};
  }

  // A list that stands in its text just so is written from there in one piece.
  Status Add(const LineList& lines) {
    std::optional<std::string_view> bytes = lines.Contiguous();
    if (!bytes) {
      for (std::string_view line : lines) {
        if (Status s = Add(line); !s) return s;
      }
      return {};
    }
    if (bytes->empty()) return {};
    if (Status s = flushBuffer(); !s) return s;
    if (!run_.empty() && run_.data() + run_.size() == bytes->data()) {
      run_ = std::string_view(run_.data(), run_.size() + bytes->size());
      return {};
    }
    if (Status s = flushRun(); !s) return s;
    run_ = *bytes;
    return {};
  }

  Status Finish() {
    if (Status s = flushRun(); !s) return s;
    if (Status s = flushBuffer(); !s) return s;
    // An empty text is still written once, like any other.
    return wrote_ ? Status{} : put("");
  }

 private:
  static constexpr size_t kBufferLimit = 1 << 20;

  bool followedByLF(std::string_view line) const {
    const std::less<const char*> before;
    const char* end = line.data() + line.size();
    return !source_.empty() && !before(line.data(), source_.data()) &&
           before(end, source_.data() + source_.size()) && *end == '\n';
  }
  Status put(std::string_view bytes) {
    wrote_ = true;
    return file_.Write(bytes);
  }
  Status flushRun() {
    if (run_.empty()) return {};
    Status s = put(run_);
    run_ = {};
    return s;
  }
  Status flushBuffer() {
    if (buffer_.empty()) return {};
    Status s = put(buffer_);
    buffer_.clear();
    return s;
  }

  TempFile& file_;
  std::string_view source_;
  std::string_view run_;
  std::string buffer_;
  bool wrote_ = false;
};

}  // namespace

bool slicesEqual(const AssembledLines& a, const LineList& b) {
  if (a.size() != b.size()) return false;
  const size_t prefix = a.prefix().size();
  const size_t postfix = a.postfix().size();
  return slicesEqual(a.prefix(), b.Slice(0, prefix)) &&
         slicesEqual(a.block(), b.Slice(prefix, b.size() - postfix)) &&
         slicesEqual(a.postfix(), b.Slice(b.size() - postfix, b.size()));
}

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

Manager::Manager(FileSystem& fs, ManagerOptions options) : fs_(fs), options_(std::move(options)) {
  if (!options_.sleep) {
    options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  }
  if (!options_.localDate) options_.localDate = LocalDateYYYYMMDD;
}

Result<HostsFile> Manager::Read(const std::string& path) {
  Result<std::string> bytes = fs_.ReadFile(path);
  if (!bytes) return FailWrap("reading hosts file " + path, std::move(bytes.error()));

  LineList lines = splitLines(std::move(*bytes));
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
  const AssembledLines lines = AssembleContent(file);
  if (slicesEqual(lines, file.OriginalContent)) return {};
  if (size_t number = firstLineWithLineFeed(file); number != 0) {
    return Fail("refusing to write hosts file: line " + std::to_string(number) +
                " contains a line feed");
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

  // Lines as read are written straight from the text they view.
  LineWriter writer(*temp, file.OriginalContent.text());
  Status written = writer.Add(lines.prefix());
  for (std::string_view line : lines.block()) {
    if (!written) break;
    written = writer.Add(line);
  }
  if (written) written = writer.Add(lines.postfix());
  if (written) written = writer.Finish();
  // The handle is closed before any clean-up: an open file cannot be removed on Windows.
  if (!written) {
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
