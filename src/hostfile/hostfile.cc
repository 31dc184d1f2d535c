#include "hostfile/hostfile.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/path.h"
#include "base/random.h"
#include "base/stale_age.h"
#include "hostfile/block_scan.h"

namespace tavik {
namespace {

constexpr FileMode kBackupMode = 0600;
constexpr std::string_view kTempPrefix = ".tavik-tmp-";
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
    if (!done_) Finish();
  }
  void SetTemp(std::string temp) { temp_ = std::move(temp); }
  // The backup holds the one whole copy of the old text left: it stays.
  void KeepBackup() { backup_.clear(); }
  // The temporary file has become the hosts file.
  void TempRenamed() { temp_.clear(); }
  // Removes what is left of the two files now, and nothing later.
  void Finish() {
    done_ = true;
    if (!temp_.empty()) (void)fs_.Remove(temp_);
    if (!backup_.empty()) (void)fs_.Remove(backup_);
  }

 private:
  FileSystem& fs_;
  std::string temp_;
  std::string backup_;
  bool done_ = false;
};

// Writes lines through the temporary file, each followed by LF, through a buffer of bounded
// size; ranges of the file read that are already in that form are copied as they lie.
class LineWriter {
 public:
  explicit LineWriter(TempFile& file) : file_(file) {}

  Status Add(std::string_view line) {
    buffer_ += line;
    buffer_ += '\n';
    return buffer_.size() >= kBufferLimit ? Flush() : Status{};
  }

  Status Add(const LineList& lines) {
    if (lines.empty()) return {};
    if (!lines.verbatim())
      return lines.ForEach([this](std::string_view line) { return Add(line); });
    if (Status s = Flush(); !s) return s;
    if (Status s = file_.CopyFrom(*lines.file(), lines.begin(), lines.end() - lines.begin()); !s) {
      return s;
    }
    return lines.lacksFinalLF() ? file_.Write("\n") : Status{};
  }

  Status Flush() {
    if (buffer_.empty()) return {};
    Status s = file_.Write(buffer_);
    buffer_.clear();
    return s;
  }

 private:
  static constexpr size_t kBufferLimit = size_t{1} << 20;

  TempFile& file_;
  std::string buffer_;
};

Status writeText(TempFile& temp, const HostsFile& file,
                 const std::vector<std::string_view>& block) {
  LineWriter writer(temp);
  if (Status s = writer.Add(file.PrefixContent); !s) return s;
  for (std::string_view line : block) {
    if (Status s = writer.Add(line); !s) return s;
  }
  if (Status s = writer.Add(file.PostfixContent); !s) return s;
  return writer.Flush();
}

// Whether the lines to write are those read. When the prefix and postfix are the ranges read
// (always, but for files put together by hand), only the few lines between them, the block
// as read, are read and compared.
Result<bool> unchanged(const HostsFile& file, const std::vector<std::string_view>& block) {
  const LineList& all = file.OriginalContent;
  const LineList& prefix = file.PrefixContent;
  const LineList& postfix = file.PostfixContent;
  if (all.file() != nullptr && prefix.file() == all.file() && postfix.file() == all.file() &&
      prefix.begin() == all.begin() && postfix.end() == all.end() &&
      prefix.end() <= postfix.begin()) {
    Result<Lines> between = all.Range(prefix.end(), postfix.begin()).ReadAll();
    if (!between) return Fail(std::move(between.error()));
    return std::ranges::equal(*between, block);
  }
  Result<Lines> want = AssembleContent(file);
  if (!want) return Fail(std::move(want.error()));
  Result<Lines> read = all.ReadAll();
  if (!read) return Fail(std::move(read.error()));
  return *want == *read;
}

// The number (from 1) of the first line to write that holds a LF, or 0. Lines read never hold
// one; one from an edit (a host name carrying a line break) would smuggle extra lines, even
// marker lines, into the file. Only the parts that can hold one are searched, and the lines
// before it are counted only when one is found.
Result<size_t> firstLineWithLineFeed(const HostsFile& file,
                                     const std::vector<std::string_view>& block) {
  auto find = [](const auto& lines) -> size_t {
    size_t number = 0;
    for (std::string_view line : lines) {
      ++number;
      if (line.find('\n') != std::string_view::npos) return number;
    }
    return 0;
  };
  auto searchable = [](const LineList& lines) {
    return lines.mayHoldLineFeeds() ? lines.ReadAll() : Result<Lines>(Lines{});
  };
  Result<Lines> prefix = searchable(file.PrefixContent);
  if (!prefix) return Fail(std::move(prefix.error()));
  Result<Lines> postfix = searchable(file.PostfixContent);
  if (!postfix) return Fail(std::move(postfix.error()));
  if (size_t at = find(*prefix); at != 0) return at;
  const size_t inBlock = find(block);
  const size_t inPostfix = find(*postfix);
  if (inBlock == 0 && inPostfix == 0) return 0;
  Result<size_t> before = file.PrefixContent.Count();
  if (!before) return Fail(std::move(before.error()));
  return *before + (inBlock != 0 ? inBlock : block.size() + inPostfix);
}

// The handle is closed before any clean-up: an open file cannot be removed on Windows.
std::unexpected<Error> failWithOpenTemp(TempFile& temp, std::string_view phrase, Error cause) {
  (void)temp.Close();
  return FailWrap(phrase, std::move(cause));
}

// The files that the lines read come from: one, unless the file was put together by hand.
std::vector<SourceFile*> sources(const HostsFile& file) {
  std::vector<SourceFile*> out;
  for (const LineList* part : {&file.OriginalContent, &file.PrefixContent, &file.PostfixContent}) {
    SourceFile* source = part->file();
    if (source != nullptr && std::find(out.begin(), out.end(), source) == out.end()) {
      out.push_back(source);
    }
  }
  return out;
}

// Copies all of `from` over `target` in place.
Status overwriteFrom(FileSystem& fs, const std::string& from, const std::string& target) {
  Result<std::unique_ptr<SourceFile>> source = fs.Open(from);
  if (!source) return Fail(std::move(source.error()));
  Status status = fs.Overwrite(target, **source);
  (void)(*source)->Close();
  return status;
}

// A mount point cannot be replaced by a rename (a container's /etc/hosts is one): the new
// text is copied over it from the flushed temporary file instead, and readers can see it
// partly written meanwhile. A failure partway puts the old text back from the backup; when
// even that fails, the backup is kept, as the one whole copy of the old text, and named.
Status writeInPlace(FileSystem& fs, const std::string& temp, const std::string& target,
                    const std::string& backup, WriteCleanup& cleanup) {
  // While the hosts file is overwritten the backup is the one whole copy of its old text, so
  // it is made to last first: a power cut in the middle then leaves it whole on the disk.
  if (Status synced = fs.SyncFile(backup); !synced) {
    return FailWrap("syncing backup file " + backup, std::move(synced.error()));
  }
  if (Status synced = fs.SyncDir(DirName(backup)); !synced) {
    return FailWrap("syncing backup directory " + DirName(backup), std::move(synced.error()));
  }
  Status written = overwriteFrom(fs, temp, target);
  if (written) return {};
  Status restored = overwriteFrom(fs, backup, target);
  if (restored) return FailWrap("writing hosts file in place", std::move(written.error()));
  cleanup.KeepBackup();
  std::string message = "writing hosts file in place: " + written.error().message() +
                        "\n  putting its old text back failed too: " + restored.error().message() +
                        "\n  its old text is kept in " + backup;
  return Fail(Error(std::move(message), std::move(written.error())));
}

using Sleep = std::function<void(std::chrono::milliseconds)>;

Status renameWithRetry(FileSystem& fs, const Sleep& sleep, const std::string& from,
                       const std::string& to) {
  Status first = fs.Rename(from, to);
  // A mount point stays one: waiting would not help, and the caller writes in place instead.
  if (first || first.error().Is(ErrorKind::kBusy)) return first;
  // The first error is dropped: a scanner or indexer holding the file briefly is the usual
  // cause on Windows, and the second attempt's answer is the one that counts.
  sleep(kRenameRetryDelay);
  return fs.Rename(from, to);
}

// Puts the flushed temporary file in the place of the hosts file: by a rename, then flushing
// the directory; in place where the hosts file is a mount point. The temporary file is
// removed by the caller once the backup is no longer needed.
Status replaceTarget(FileSystem& fs, const Sleep& sleep, const std::string& temp,
                     const std::string& target, const std::string& backup, WriteCleanup& cleanup) {
  // Where the system cannot tell, the rename's own refusal does.
  Result<bool> mounted = fs.IsMountPoint(target);
  if (!mounted || !*mounted) {
    Status renamed = renameWithRetry(fs, sleep, temp, target);
    if (!renamed && !renamed.error().Is(ErrorKind::kBusy)) {
      return FailWrap("renaming temp file to hosts file", std::move(renamed.error()));
    }
    if (renamed) {
      cleanup.TempRenamed();
      // Until the directory is on disk, a power cut can bring back the old file after a
      // success.
      if (Status flushed = fs.SyncDir(DirName(target)); !flushed) {
        return FailWrap("syncing hosts file directory", std::move(flushed.error()));
      }
      return {};
    }
  }
  return writeInPlace(fs, temp, target, backup, cleanup);
}

// The HostsFile of a file scanned: its lines as ranges of it, the block's read.
Result<HostsFile> fileOf(const std::string& path, const std::string& target,
                         std::shared_ptr<SourceFile> source, const BlockLayout& layout) {
  const uint64_t size = layout.size;
  const uint64_t prefixEnd = layout.found ? layout.start.begin : size;
  const uint64_t postfixBegin = layout.found ? std::min(layout.end.end + 1, size) : size;
  const bool anyCR = layout.firstCR != kNoOffset;
  auto range = [&](uint64_t begin, uint64_t end, bool hasCR) {
    return LineList(source, begin, end, hasCR, layout.endsWithLF);
  };
  HostsFile file;
  file.Path = path;
  file.Target = target;
  file.OriginalContent = range(0, size, anyCR);
  file.PrefixContent = range(0, prefixEnd, anyCR && layout.firstCR < prefixEnd);
  file.PostfixContent = range(postfixBegin, size, anyCR && layout.lastCR >= postfixBegin);
  file.HasManagedBlock = layout.found;
  if (layout.found) {
    Result<Lines> managed = range(layout.start.end + 1, layout.end.begin, true).ReadAll();
    if (!managed) return FailWrap("reading hosts file " + path, std::move(managed.error()));
    file.ManagedContent = std::move(*managed);
  }
  return file;
}

}  // namespace

Error ChangedError(std::string_view path) {
  return Error("hosts file " + std::string(path) +
                   " was changed by another program while it was being edited",
               ErrorKind::kChanged);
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
  if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
}

Result<HostsFile> Manager::Read(const std::string& path) {
  const std::string phrase = "reading hosts file " + path;
  // A symbolic link is edited where it points, so that the link stays a link.
  Result<std::string> target = fs_.FinalPath(path);
  if (!target) return FailWrap(phrase, std::move(target.error()));

  // Taken before the open, so that a change in between shows as one at the write. Whatever
  // keeps it from being taken, Open reports in its own words; should Open succeed all the
  // same, an identity of no file stands in, and the write will find the file changed.
  Result<FileIdentity> identity = fs_.Identify(*target);
  Result<std::unique_ptr<SourceFile>> opened = fs_.Open(*target);
  if (!opened) return FailWrap(phrase, std::move(opened.error()));
  std::shared_ptr<SourceFile> source = std::move(*opened);
  Result<BlockLayout> layout = ScanForBlock(*source);
  if (!layout) return FailWrap(phrase, std::move(layout.error()));
  if (layout->corrupt) return Fail(std::move(*layout->corrupt));

  Result<HostsFile> file = fileOf(path, *target, std::move(source), *layout);
  if (file) file->Identity = identity ? *identity : FileIdentity{};
  return file;
}

Status Manager::Write(const HostsFile& file, const std::string& backupDir) {
  const std::string& target = file.Target.empty() ? file.Path : file.Target;
  const std::vector<std::string_view> block = AssembledBlock(file);
  Result<bool> same = unchanged(file, block);
  if (!same) return FailWrap("reading hosts file " + file.Path, std::move(same.error()));
  if (*same) return {};
  Result<size_t> lineFeed = firstLineWithLineFeed(file, block);
  if (!lineFeed) return FailWrap("reading hosts file " + file.Path, std::move(lineFeed.error()));
  if (*lineFeed != 0) {
    return Fail("refusing to write hosts file: line " + std::to_string(*lineFeed) +
                " contains a line feed");
  }

  Result<FileInfo> info = fs_.Stat(target);
  if (!info) return FailWrap("checking hosts file permissions", std::move(info.error()));
  const FileMode mode = info->mode;

  Result<std::string> backup = createBackup(file.Path, backupDir);
  if (!backup) return FailWrap("creating backup", std::move(backup.error()));
  // Made before the temporary file and destroyed after its handle, so that an exception
  // (memory that ran out) anywhere below removes both files, the temporary one closed first.
  WriteCleanup cleanup(fs_, "", *backup);

  const std::string dir = DirName(target);
  Result<std::unique_ptr<TempFile>> created = fs_.CreateTemp(dir, kTempPattern);
  if (!created) return FailWrap("creating temp file", std::move(created.error()));
  std::unique_ptr<TempFile> temp = std::move(*created);
  const std::string tempPath = temp->Name();
  cleanup.SetTemp(tempPath);

  Status written = writeText(*temp, file, block);
  if (!written) return failWithOpenTemp(*temp, "writing temp file", std::move(written.error()));
  // The owner first: on Linux a change of owner clears the set-id bits that the mode sets.
  // All three come before the flush, which then makes them last together with the bytes.
  if (Status owned = fs_.CopyOwner(target, tempPath); !owned) {
    return failWithOpenTemp(*temp, "setting temp file owner", std::move(owned.error()));
  }
  if (Status chmod = fs_.Chmod(tempPath, mode); !chmod) {
    return failWithOpenTemp(*temp, "setting temp file permissions", std::move(chmod.error()));
  }
  // Last: the access list among them sets the group bits of the mode to its mask.
  if (Status copied = fs_.CopyAttributes(target, tempPath); !copied) {
    return failWithOpenTemp(*temp, "setting temp file attributes", std::move(copied.error()));
  }
  Status synced = temp->Sync();
  (void)temp->Close();
  if (!synced) return FailWrap("syncing temp file", std::move(synced.error()));

  if (Status same = checkUnchanged(file, target); !same) return same;
  const std::vector<SourceFile*> opened = sources(file);
  for (SourceFile* source : opened) (void)source->AllowReplace();
  if (Status replaced = replaceTarget(fs_, options_.sleep, tempPath, target, *backup, cleanup);
      !replaced) {
    return replaced;
  }

  // After an in-place write the temporary file is still there too; only now that the new
  // text is flushed are it and the backup of no more use.
  cleanup.Finish();
  for (SourceFile* source : opened) (void)source->Close();
  return {};
}

// Another program may have written the file since it was read, and many tools and editors
// rewrite it in place ("cat new > /etc/hosts"): the prefix and postfix copied by the offsets
// of the scan would then belong to neither text, and a rename would lose that program's
// edit. Checked once the temporary file is complete and flushed, as late as can be.
Status Manager::checkUnchanged(const HostsFile& file, const std::string& target) {
  if (!file.Identity) return {};
  Result<FileIdentity> now = fs_.Identify(target);
  if (!now) return FailWrap("checking hosts file " + file.Path, std::move(now.error()));
  if (*now != *file.Identity) return Fail(ChangedError(file.Path));
  return {};
}

Result<std::string> Manager::createBackup(const std::string& hostsPath,
                                          const std::string& backupDir) {
  // Opened afresh: the backup holds the bytes on disk when the write begins.
  Result<std::unique_ptr<SourceFile>> source = fs_.Open(hostsPath);
  if (!source) return FailWrap("reading hosts file for backup", std::move(source.error()));

  char hex[8];
  std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(RandomUint16()));
  std::string name = "hosts.bak." + options_.localDate() + "-" + hex;
  std::string path = JoinPath(backupDir, name);

  Status written = fs_.WriteFile(path, **source, kBackupMode);
  (void)(*source)->Close();
  if (!written) {
    // A backup that was not written whole would look like one to a user looking for it.
    (void)fs_.Remove(path);
    return FailWrap("writing backup file " + path, std::move(written.error()));
  }
  return path;
}

void Manager::RemoveStaleTemps(const std::string& path) {
  Result<std::string> target = fs_.FinalPath(path);
  if (!target) return;
  const std::string dir = DirName(*target);
  Result<std::vector<std::string>> names = fs_.ListDir(dir);
  if (!names) return;
  const auto now = options_.now();
  for (const std::string& name : *names) {
    // Only names that CreateTemp makes for us: the prefix and decimal digits.
    if (!name.starts_with(kTempPrefix) || name.size() == kTempPrefix.size() ||
        !std::all_of(name.begin() + kTempPrefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const std::string path = JoinPath(dir, name);
    Result<FileInfo> info = fs_.Stat(path);
    if (info && (info->mode & kModeTypeMask) == kModeRegular && now - info->modified > kStaleAge) {
      (void)fs_.Remove(path);
    }
  }
}

}  // namespace tavik
