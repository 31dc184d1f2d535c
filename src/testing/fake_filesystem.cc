/*
 * Keeps files in memory and lets a test make chosen operations fail, throw or run an action.
 * files_ maps a path to its inode-like File, links_ maps a path to a link target, and follow leads
 * from one to the other. Operations that can be cued first pass through enter, which records the
 * call, counts it and applies the cues. Open source handles share a file's bytes with the map, so
 * changes made in place reach them, while replacing the file does not.
 */
#include "testing/fake_filesystem.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "base/path.h"

namespace tavik::test {

std::string OctalMode(FileMode mode) {
  std::string digits;
  do {
    // Digits come out lowest first and go in front: 0644 yields 4, 4, 6 and reads "644". Testing
    // after the first digit lets mode 0 give "0".
    digits.insert(digits.begin(), static_cast<char>('0' + (mode & 7)));
    mode >>= 3;
  } while (mode != 0);
  return digits;
}

namespace {

Error missing(std::string_view op, const std::string& path) {
  return Error(std::string(op) + " " + path + ": file does not exist", ErrorKind::kNotExist);
}

// The names the system's Open gives, by POSIX's type bits.
std::string typeName(FileMode mode) {
  switch (mode & kModeTypeMask) {
    case 0010000:
      return "FIFO";
    case 0020000:
      return "character device";
    case kModeDir:
      return "directory";
    case 0140000:
      return "socket";
    default:
      return "type " + OctalMode(mode & kModeTypeMask);
  }
}

}  // namespace

// An open file, holding the shared bytes and the size they had when opened. Truncate and Rewrite
// change those bytes under the handle, which then reports a shrunk file where bytes are lacking.
// SetFile or Rename onto the path puts another File in the map, and the handle goes on reading the
// old bytes.
class FakeSourceFile final : public SourceFile {
 public:
  FakeSourceFile(FakeFileSystem& fs, std::string name, std::shared_ptr<std::string> data)
      : fs_(fs), name_(std::move(name)), data_(std::move(data)), size_(data_->size()) {}

  const std::string& Name() const override { return name_; }
  uint64_t Size() const override { return size_; }

  Result<std::string_view> Read(uint64_t offset, size_t max) override {
    if (const Error* e =
            fs_.enter(FakeOp::kSourceRead,
                      "Read " + name_ + " " + std::to_string(offset) + " " + std::to_string(max))) {
      return Fail(*e);
    }
    if (closed_) return Fail(ClosedError("read", name_));
    if (offset >= size_ || max == 0) return std::string_view();
    if (offset >= data_->size()) return Fail(ShrunkError(name_));
    // Opened at 10 bytes and since cut to 6, a file read at offset 4 gives the 2 bytes left, and
    // the next read at 6 fails as shrunk. Bytes added after opening stay out of sight because of
    // size_. The view points into the shared string, so it is good only until the file next
    // changes.
    size_t n = std::min<uint64_t>({max, size_ - offset, data_->size() - offset});
    if (fs_.pieceSize_ != 0) n = std::min(n, fs_.pieceSize_);
    return std::string_view(*data_).substr(offset, n);
  }

  Status Scan(ScanVisitor& visitor) override {
    if (const Error* e = fs_.enter(FakeOp::kSourceScan, "Scan " + name_)) return Fail(*e);
    if (closed_) return Fail(ClosedError("scan", name_));
    // Pieces overlap so that a match across a border lies whole in one of them. With pieceSize_ 10
    // and an overlap of, say, 3, 25 bytes are seen as [0,13), [10,23) and [20,25): each step
    // advances by pieceSize_. Without a piece size the file comes as one piece, and an empty file
    // as none.
    const uint64_t piece = fs_.pieceSize_ != 0 ? fs_.pieceSize_ + kScanOverlap : size_;
    for (uint64_t offset = 0; offset < size_;) {
      const uint64_t end = std::min(offset + piece, size_);
      // Where a mapping would raise its fault, at bytes that are no longer there.
      if (data_->size() < end) return Fail(ShrunkError(name_));
      if (!visitor.Piece(offset, std::string_view(*data_).substr(offset, end - offset))) break;
      // Needed to end the loop: stepping back by the overlap from the end of the file would offer
      // the same tail again and again.
      if (end == size_) break;
      offset = end - kScanOverlap;
    }
    return {};
  }

  Status AllowReplace() override {
    // Recorded directly, not through enter, so no cue can make this call fail; the same holds for
    // Close below.
    fs_.calls_.push_back("AllowReplace " + name_);
    return {};
  }
  Status Close() override {
    if (closed_) return {};
    fs_.calls_.push_back("Close " + name_);
    closed_ = true;
    return {};
  }

  // The bytes [offset, offset + length) as they are now, for the copies of the fake.
  Result<std::string_view> Bytes(uint64_t offset, uint64_t length) const {
    if (closed_) return Fail(ClosedError("read", name_));
    if (offset + length > data_->size()) return Fail(ShrunkError(name_));
    return std::string_view(*data_).substr(offset, length);
  }

 private:
  FakeFileSystem& fs_;
  std::string name_;
  std::shared_ptr<std::string> data_;
  uint64_t size_;
  bool closed_ = false;
};

namespace {

// All bytes of `source` from the start: straight from the fake's inode, or through Read.
Result<std::string> allBytes(SourceFile& source) {
  if (auto* fake = dynamic_cast<FakeSourceFile*>(&source)) {
    // Bytes bypasses Read, so a copy inside the fake adds no Read lines to the record and sets off
    // no cues meant for reads.
    Result<std::string_view> bytes = fake->Bytes(0, source.Size());
    if (!bytes) return Fail(std::move(bytes.error()));
    return std::string(*bytes);
  }
  std::string out;
  while (out.size() < source.Size()) {
    Result<std::string_view> piece = source.Read(out.size(), source.Size() - out.size());
    if (!piece) return Fail(std::move(piece.error()));
    out.append(*piece);
  }
  return out;
}

}  // namespace

// A temporary file being written. It holds only its path and finds the File anew on each write, so
// a write after the file was renamed or removed fails as missing.
class FakeTempFile final : public TempFile {
 public:
  FakeTempFile(FakeFileSystem& fs, std::string name) : fs_(fs), name_(std::move(name)) {}
  // A handle given up unclosed (when an exception unwinds) is closed here, and recorded.
  ~FakeTempFile() override {
    if (!closed_) fs_.calls_.push_back("Drop " + name_);
  }
  const std::string& Name() const override { return name_; }

  Status Write(std::string_view bytes) override {
    if (const Error* e = fs_.enter(FakeOp::kTempWrite, "Write " + name_)) return Fail(*e);
    return append(bytes);
  }
  Status CopyFrom(SourceFile& source, uint64_t offset, uint64_t length) override {
    if (const Error* e = fs_.enter(FakeOp::kTempCopy, "Copy " + name_ + " " + source.Name() + " " +
                                                          std::to_string(offset) + " " +
                                                          std::to_string(length))) {
      return Fail(*e);
    }
    auto* fake = dynamic_cast<FakeSourceFile*>(&source);
    if (fake == nullptr) return TempFile::CopyFrom(source, offset, length);
    Result<std::string_view> bytes = fake->Bytes(offset, length);
    if (!bytes) return Fail(std::move(bytes.error()));
    return append(*bytes);
  }
  Status Sync() override {
    if (const Error* e = fs_.enter(FakeOp::kTempSync, "Sync " + name_)) return Fail(*e);
    if (closed_) return Fail(ClosedError("sync", name_));
    return {};
  }
  Status Close() override {
    if (const Error* e = fs_.enter(FakeOp::kTempClose, "Close " + name_)) {
      closed_ = true;  // a failed close still releases the handle
      return Fail(*e);
    }
    // Closing twice is an error here, whereas a source file ignores the second Close.
    if (closed_) return Fail(ClosedError("close", name_));
    closed_ = true;
    return {};
  }

 private:
  Status append(std::string_view bytes) {
    if (closed_) return Fail(ClosedError("write", name_));
    auto it = fs_.files_.find(name_);
    if (it == fs_.files_.end()) return Fail(missing("write", name_));
    it->second.data->append(bytes);
    ++it->second.version;
    return {};
  }

  FakeFileSystem& fs_;
  std::string name_;
  bool closed_ = false;
};

void FakeFileSystem::SetFile(const std::string& path, std::string bytes, FileMode mode,
                             std::chrono::system_clock::time_point modified) {
  // A path is either a file or a link, so the link goes first. The new File has its own bytes and
  // inode; handles open on the old one are not affected.
  links_.erase(path);
  files_[path] = newFile(std::move(bytes), mode, modified);
}

FakeFileSystem::File FakeFileSystem::newFile(std::string bytes, FileMode mode,
                                             std::chrono::system_clock::time_point modified) {
  // Each call takes a fresh inode number, which lets Identify tell a replaced file from one
  // rewritten in place.
  return File{
      std::make_shared<std::string>(std::move(bytes)), mode, "0:0", modified, {}, ++inodes_, 0};
}

bool FakeFileSystem::isMountPoint(const std::string& path) const {
  return std::find(mountPoints_.begin(), mountPoints_.end(), path) != mountPoints_.end();
}

void FakeFileSystem::SetOwner(const std::string& path, std::string owner) {
  // Like the other set-up calls, this is not recorded and cannot be cued. at() throws if the path
  // leads to no file.
  files_.at(follow(path)).owner = std::move(owner);
}

void FakeFileSystem::SetAttribute(const std::string& path, const std::string& name,
                                  std::string value) {
  files_.at(follow(path)).attributes[name] = std::move(value);
}

void FakeFileSystem::SetLink(const std::string& path, std::string target) {
  files_.erase(path);
  links_[path] = std::move(target);
}

void FakeFileSystem::Truncate(const std::string& path, size_t size) {
  File& file = files_.at(follow(path));
  // Resized in place, so open source handles see it; a larger size pads with zero bytes. The
  // modification time stays as it was, and only version shows the change.
  file.data->resize(size);
  ++file.version;
}

void FakeFileSystem::Rewrite(const std::string& path, std::string bytes) {
  File& file = files_.at(follow(path));
  *file.data = std::move(bytes);
  ++file.version;
}

void FakeFileSystem::OnCall(FakeOp op, int nth, std::function<void()> action) {
  // The current count is stored as the cue's base, so nth counts from this moment: after two
  // Opens, nth 1 fires on the third. An nth of 0 fires on every later call. The error is a filler
  // here, since enter does not return it for a cue with an action.
  cues_.push_back(Cue{op, nth, counts_[op], Error("action"), false, std::move(action)});
}

void FakeFileSystem::FailOn(FakeOp op, Error error, int nth) {
  cues_.push_back(Cue{op, nth, counts_[op], std::move(error), false, {}});
}

void FakeFileSystem::ThrowOn(FakeOp op, int nth) {
  cues_.push_back(Cue{op, nth, counts_[op], Error("bad_alloc"), true, {}});
}

const FakeFileSystem::File* FakeFileSystem::Find(const std::string& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

// Records the call before looking at the cues, so failing calls appear in the record too. Cues are
// tried in the order they were made: actions run and the search goes on, while the first matching
// failure or throw ends it. The count is raised beforehand, so a cue that an action adds for the
// same operation waits for the next call.
const Error* FakeFileSystem::enter(FakeOp op, std::string record) {
  calls_.push_back(std::move(record));
  int n = ++counts_[op];
  // By index, and the action copied: an action may cue more.
  for (size_t i = 0; i < cues_.size(); ++i) {
    const Cue& cue = cues_[i];
    if (cue.op != op || n <= cue.base || (cue.nth != 0 && cue.nth != n - cue.base)) continue;
    if (cue.action) {
      std::function<void()> action = cue.action;
      action();
      continue;
    }
    if (cue.raise) throw std::bad_alloc();
    // Points into cues_, which may move when another cue is added; callers copy the error at once.
    return &cues_[i].error;
  }
  return nullptr;
}

std::string FakeFileSystem::follow(const std::string& path) const {
  std::string at = path;
  // The limit ends link cycles: the path reached by then is returned, still a link, and callers
  // find no file under it. Whole paths are looked up, so links among the parent directories are
  // not resolved.
  for (int hops = 0; hops < 40; ++hops) {
    auto it = links_.find(at);
    if (it == links_.end()) return at;
    at = it->second;
  }
  return at;
}

Status FakeFileSystem::Chmod(const std::string& path, FileMode mode) {
  if (const Error* e = enter(FakeOp::kChmod, "Chmod " + path + " " + OctalMode(mode))) {
    return Fail(*e);
  }
  auto it = files_.find(follow(path));
  if (it == files_.end()) return Fail(missing("chmod", path));
  it->second.mode = mode;
  ++it->second.version;
  return {};
}

Status FakeFileSystem::CopyAttributes(const std::string& from, const std::string& to) {
  if (const Error* e = enter(FakeOp::kCopyAttributes, "CopyAttributes " + from + " " + to)) {
    return Fail(*e);
  }
  auto source = files_.find(follow(from));
  auto target = files_.find(follow(to));
  if (source == files_.end()) return Fail(missing("open", from));
  if (target == files_.end()) return Fail(missing("open", to));
  // Replaces the whole set rather than merging. Unlike CopyOwner and Chmod, this does not raise
  // version.
  target->second.attributes = source->second.attributes;
  return {};
}

Status FakeFileSystem::CopyOwner(const std::string& from, const std::string& to) {
  if (const Error* e = enter(FakeOp::kCopyOwner, "CopyOwner " + from + " " + to)) {
    return Fail(*e);
  }
  auto source = files_.find(follow(from));
  auto target = files_.find(follow(to));
  if (source == files_.end()) return Fail(missing("stat", from));
  if (target == files_.end()) return Fail(missing("chown", to));
  target->second.owner = source->second.owner;
  ++target->second.version;
  return {};
}

Result<std::unique_ptr<TempFile>> FakeFileSystem::CreateTemp(const std::string& dir,
                                                             const std::string& pattern) {
  if (const Error* e = enter(FakeOp::kCreateTemp, "CreateTemp " + dir + " " + pattern)) {
    return Fail(*e);
  }
  std::string name = pattern;
  if (size_t star = name.rfind('*'); star != std::string::npos) {
    // The last star becomes a running number, so names are predictable: with the counter at 4,
    // "x*" becomes "x5". A pattern without a star gives the same path each time, and the newer
    // file replaces the older.
    name.replace(star, 1, std::to_string(++tempCounter_));
  }
  std::string path = JoinPath(dir, name);
  files_[path] = newFile("", 0600, std::chrono::system_clock::now());
  return std::make_unique<FakeTempFile>(*this, std::move(path));
}

Result<std::string> FakeFileSystem::FinalPath(const std::string& path) {
  if (const Error* e = enter(FakeOp::kFinalPath, "FinalPath " + path)) return Fail(*e);
  return follow(path);
}

Result<FileIdentity> FakeFileSystem::Identify(const std::string& path) {
  if (const Error* e = enter(FakeOp::kIdentify, "Identify " + path)) return Fail(*e);
  auto it = files_.find(follow(path));
  if (it == files_.end()) return Fail(missing("stat", path));
  const File& file = it->second;
  const auto version = static_cast<int64_t>(file.version);
  // The version fills both closing fields, so rewriting a file with other bytes of equal length
  // still changes its identity although inode and size stay the same.
  return FileIdentity{0, file.inode, file.data->size(), version, version};
}

Result<bool> FakeFileSystem::IsMountPoint(const std::string& path) {
  if (const Error* e = enter(FakeOp::kIsMountPoint, "IsMountPoint " + path)) return Fail(*e);
  return isMountPoint(follow(path));
}

Result<std::vector<std::string>> FakeFileSystem::ListDir(const std::string& dir) {
  if (const Error* e = enter(FakeOp::kListDir, "ListDir " + dir)) return Fail(*e);
  std::vector<std::string> names;
  auto add = [&](const std::string& path) {
    // There is no directory tree; children are the paths whose parent is dir, cut down to their
    // last part. Files come before links, and an unknown directory gives an empty list, not an
    // error.
    if (DirName(path) == dir) names.push_back(path.substr(JoinPath(dir, "").size()));
  };
  for (const auto& [path, _] : files_) add(path);
  for (const auto& [path, _] : links_) add(path);
  return names;
}

Result<std::unique_ptr<SourceFile>> FakeFileSystem::Open(const std::string& path) {
  if (const Error* e = enter(FakeOp::kOpen, "Open " + path)) return Fail(*e);
  auto it = files_.find(follow(path));
  if (it == files_.end()) return Fail(missing("open", path));
  // Files made with permission bits alone (backups, temporary files) count as regular.
  const FileMode type = it->second.mode & kModeTypeMask;
  if (type != kModeRegular && type != 0) {
    return Fail(NotRegularError(typeName(it->second.mode)));
  }
  // The handle is named by the path asked for, not by the link's target.
  return std::make_unique<FakeSourceFile>(*this, path, it->second.data);
}

Status FakeFileSystem::Overwrite(const std::string& path, SourceFile& source) {
  std::optional<Error> failure;
  if (const Error* e = enter(FakeOp::kOverwrite, "Overwrite " + path + " " + source.Name())) {
    // The failure is held back so that the file can first be left half written, as an interrupted
    // overwrite would leave it. A missing file or an unreadable source is reported in its place.
    failure = *e;
  }
  auto it = files_.find(follow(path));
  if (it == files_.end()) return Fail(missing("open", path));
  Result<std::string> bytes = allBytes(source);
  if (!bytes) return Fail(std::move(bytes.error()));
  std::string& data = *it->second.data;
  ++it->second.version;
  if (failure) {
    const size_t half = bytes->size() / 2;
    // With 10 new bytes, half is 5: an old file of 20 bytes gets its first 5 replaced and keeps
    // the other 15, while one of 4 bytes ends up with 5.
    data.replace(0, std::min(half, data.size()), bytes->substr(0, half));
    return Fail(*failure);
  }
  data = std::move(*bytes);
  return {};
}

Status FakeFileSystem::Remove(const std::string& path) {
  if (const Error* e = enter(FakeOp::kRemove, "Remove " + path)) return Fail(*e);
  // Acts on the path itself: removing a link leaves its target alone.
  if (files_.erase(path) == 0 && links_.erase(path) == 0) return Fail(missing("remove", path));
  return {};
}

Status FakeFileSystem::Rename(const std::string& from, const std::string& to) {
  if (const Error* e = enter(FakeOp::kRename, "Rename " + from + " " + to)) return Fail(*e);
  auto it = files_.find(from);
  if (it == files_.end()) return Fail(missing("rename", from));
  if (isMountPoint(to)) {
    return Fail(Error("rename " + from + " " + to + ": device or resource busy", ErrorKind::kBusy));
  }
  // Taken out before the target is written, so renaming a file onto itself keeps it. The File
  // moves whole, with inode, owner and attributes, and a link at the target is replaced, not
  // followed.
  File moved = std::move(it->second);
  files_.erase(it);
  links_.erase(to);
  files_[to] = std::move(moved);
  return {};
}

Result<FileInfo> FakeFileSystem::Stat(const std::string& path) {
  if (const Error* e = enter(FakeOp::kStat, "Stat " + path)) return Fail(*e);
  auto it = files_.find(follow(path));
  if (it == files_.end()) return Fail(missing("stat", path));
  return FileInfo{it->second.mode, it->second.modified};
}

Status FakeFileSystem::SyncDir(const std::string& dir) {
  if (const Error* e = enter(FakeOp::kSyncDir, "SyncDir " + dir)) return Fail(*e);
  return {};
}

Status FakeFileSystem::SyncFile(const std::string& path) {
  if (const Error* e = enter(FakeOp::kSyncFile, "SyncFile " + path)) return Fail(*e);
  if (files_.find(follow(path)) == files_.end()) return Fail(missing("open", path));
  return {};
}

Status FakeFileSystem::WriteFile(const std::string& path, SourceFile& source, FileMode mode) {
  if (const Error* e = enter(FakeOp::kWriteFile, "WriteFile " + path + " " + OctalMode(mode))) {
    return Fail(*e);
  }
  Result<std::string> bytes = allBytes(source);
  if (!bytes) return Fail(std::move(bytes.error()));
  // An existing file keeps its mode, owner and inode and gets only new bytes; mode counts for a
  // new file alone. The source was read in full beforehand, so a failed read creates nothing.
  auto [it, created] =
      files_.try_emplace(path, newFile("", mode, std::chrono::system_clock::now()));
  *it->second.data = std::move(*bytes);
  ++it->second.version;
  (void)created;
  return {};
}

}  // namespace tavik::test
