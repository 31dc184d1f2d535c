/*
 * Models a disk behind a cache, so that a test can go through the states a power cut could leave.
 * A changing call updates the cache at once and queues the same change as pending; flushing a file
 * moves its data changes to the durable copy, and flushing a directory does so for its names. A
 * cut is the durable state plus some choice of the pending changes, applied in the order they were
 * made. Operations pass through enter, which records them and runs the hook before they take
 * effect, and CutWatch uses that hook to judge the possible states at each step.
 */
#include "testing/power_filesystem.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <utility>

#include "base/path.h"

namespace tavik::test {
namespace {

// More states than this at one cut means a test that cannot end in reasonable time.
constexpr size_t kMaxStates = size_t{1} << 20;
// Copies and WriteFile move their bytes in writes of at most this many, each of which a cut
// may lose or tear on its own, as the system writes a long range.
constexpr size_t kWritePiece = size_t{64} << 10;

// A change to a file made in the cache and not yet flushed to the disk.
struct DataChange {
  // The kind decides which of the other fields count; the factories below leave the rest empty or
  // zero.
  enum Kind { kWrite, kTruncate, kMode, kOwner, kAttributes } kind = kWrite;
  uint64_t offset = 0;  // a write's; a truncation's new size
  std::string bytes;    // a write's; the attributes' whole text
  FileMode mode = 0;
  std::string owner;

  static DataChange Write(uint64_t offset, std::string_view bytes) {
    return {kWrite, offset, std::string(bytes), 0, ""};
  }
  static DataChange Truncate(uint64_t size) { return {kTruncate, size, "", 0, ""}; }
  static DataChange Mode(FileMode mode) { return {kMode, 0, "", mode, ""}; }
  static DataChange Owner(std::string owner) { return {kOwner, 0, "", 0, std::move(owner)}; }
  static DataChange Attributes(std::string text) {
    return {kAttributes, 0, std::move(text), 0, ""};
  }
};

// A change to a directory's entries made in the cache and not yet flushed to the disk.
struct EntryChange {
  // The inode is kept beside the names so that replaying an unlink or rename can check that the
  // name still leads to the same file.
  enum Kind { kLink, kUnlink, kRename } kind;
  std::string dir;
  std::string from;  // kUnlink, kRename
  std::string to;    // kLink, kRename
  int inode;
};

// Applying all of `pending` to `durable` in order gives the same bytes, mode, owner and attributes
// as the cache, so a change to a cached field must also queue its DataChange. newInode fills these
// fields by position, so their order matters.
struct Inode {
  // The cache, which the running program sees.
  std::string live;
  FileMode mode;
  std::string owner;
  std::string attributes;
  std::chrono::system_clock::time_point modified;
  uint64_t version = 0;  // moved by every change the program makes
  // The disk: the state of the last flush, and the changes since.
  CutFile durable;
  std::vector<DataChange> pending;
};

Error missing(std::string_view op, const std::string& path) {
  return Error(std::string(op) + " " + path + ": file does not exist", ErrorKind::kNotExist);
}

// After the resize the replaced range lies wholly inside the string, so the length stays as it is.
// The hole matters for cuts: if the first 64 KiB piece of a copy is lost and the second kept, the
// file starts with 64 KiB of zeros.
void writeAt(std::string& bytes, uint64_t offset, std::string_view data) {
  // A write past the end leaves a hole, which reads as zeros.
  if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size(), '\0');
  bytes.replace(offset, data.size(), data);
}

// How a cut may treat the change: a write lost, kept whole or kept in its first half; any
// other change lost or kept.
int choicesOf(const DataChange& change) {
  if (change.kind != DataChange::kWrite) return 2;
  // Half of a one-byte write is no bytes at all, the same as losing it, so a third choice would
  // only repeat a state.
  return change.bytes.size() >= 2 ? 3 : 2;
}

// The change applied to `file` as a cut treats it by `choice` (0: lost).
void apply(CutFile& file, const DataChange& change, int choice) {
  // Choice 1 keeps the change whole, and 2, which only a write can have, keeps its first half: of
  // 5 bytes, the first 2 arrive.
  if (choice == 0) return;
  switch (change.kind) {
    case DataChange::kWrite: {
      std::string_view data = change.bytes;
      writeAt(file.bytes, change.offset, choice == 1 ? data : data.substr(0, data.size() / 2));
      return;
    }
    case DataChange::kTruncate:
      // A size larger than the file has here, as when the writes before it were lost, fills the
      // end with zeros.
      file.bytes.resize(change.offset, '\0');
      return;
    case DataChange::kMode:
      file.mode = change.mode;
      return;
    case DataChange::kOwner:
      file.owner = change.owner;
      return;
    case DataChange::kAttributes:
      file.attributes = change.bytes;
      return;
  }
}

// Replays one kept change on a set of names. Earlier changes may have been lost, so an unlink or
// rename first checks that its name still leads to the inode it was made for, and otherwise does
// nothing.
void apply(std::map<std::string, int>& names, const EntryChange& change) {
  switch (change.kind) {
    case EntryChange::kLink:
      names[change.to] = change.inode;
      return;
    case EntryChange::kUnlink:
      if (auto it = names.find(change.from); it != names.end() && it->second == change.inode) {
        names.erase(it);
      }
      return;
    case EntryChange::kRename:
      // A rename whose file the cut took from under it did not happen.
      if (auto it = names.find(change.from); it != names.end() && it->second == change.inode) {
        // With a temporary file's link lost but its rename kept, this is not reached, and the
        // target name keeps the file it had.
        names.erase(it);
        names[change.to] = change.inode;
      }
      return;
  }
}

// Calls `visit` with every state of the file that a cut can leave; returns how many.
size_t forEachFileState(const Inode& inode, const std::function<void(const CutFile&)>& visit) {
  const std::vector<DataChange>& pending = inode.pending;
  size_t total = 1;
  for (const DataChange& change : pending) {
    // A 4-byte write and a mode change give 3 * 2 = 6 states. Checking the limit after each factor
    // also keeps the product from overflowing.
    total *= static_cast<size_t>(choicesOf(change));
    if (total > kMaxStates) throw std::length_error("too many states of one file to cut");
  }
  std::vector<int> choice(pending.size(), 0);
  for (size_t n = 0; n < total; ++n) {
    CutFile file = inode.durable;
    for (size_t i = 0; i < pending.size(); ++i) apply(file, pending[i], choice[i]);
    visit(file);
    // The next combination, counted in mixed radix.
    for (size_t i = 0; i < pending.size() && ++choice[i] == choicesOf(pending[i]); ++i) {
      // A digit that reaches its limit returns to 0 and carries into the next; one that does not
      // ends the loop. For the write and mode change above, the choices run (0,0), (1,0), (2,0),
      // (0,1), (1,1), (2,1).
      choice[i] = 0;
    }
  }
  return total;
}

}  // namespace

// Both name maps give indexes into `inodes`. An inode is kept after its last name is gone, because
// an open handle, a durable name or a pending change may still refer to it.
struct PowerFileSystem::Disk {
  std::deque<Inode> inodes;            // never moved: reads hand out views of their bytes
  std::map<std::string, int> live;     // the cache's names
  std::map<std::string, int> durable;  // the disk's names as of the last flushes
  std::vector<EntryChange> pending;
};

class PowerSourceFile final : public SourceFile {
 public:
  // Binds the handle to the inode, not to the path, so a later Rename or Remove leaves it reading
  // the same file. The size is taken once, here; its initializer calls bytes(), so size_ must stay
  // declared after fs_ and inode_.
  PowerSourceFile(PowerFileSystem& fs, std::string name, int inode)
      : fs_(fs), name_(std::move(name)), inode_(inode), size_(bytes().size()) {}

  const std::string& Name() const override { return name_; }
  uint64_t Size() const override { return size_; }

  Result<std::string_view> Read(uint64_t offset, size_t max) override {
    if (const Error* e =
            fs_.enter(FakeOp::kSourceRead,
                      "Read " + name_ + " " + std::to_string(offset) + " " + std::to_string(max))) {
      return Fail(*e);
    }
    if (closed_) return Fail(ClosedError("read", name_));
    // The end is judged by the size at opening. If the file has been cut shorter since, a read
    // that reaches past the new end fails in View instead of returning fewer bytes.
    if (offset >= size_ || max == 0) return std::string_view();
    return View(offset, std::min<uint64_t>(max, size_ - offset));
  }

  Status Scan(ScanVisitor& visitor) override {
    if (const Error* e = fs_.enter(FakeOp::kSourceScan, "Scan " + name_)) return Fail(*e);
    if (closed_) return Fail(ClosedError("scan", name_));
    Result<std::string_view> all = View(0, size_);
    if (!all) return Fail(std::move(all.error()));
    // The whole file goes to the visitor as a single piece at offset 0; an empty file gives it no
    // piece.
    if (size_ != 0) visitor.Piece(0, *all);
    return {};
  }

  Status AllowReplace() override {
    fs_.enter("AllowReplace " + name_);
    return {};
  }
  Status Close() override {
    // A repeated Close succeeds without a record or a hook call, unlike PowerTempFile::Close,
    // which records it and fails.
    if (closed_) return {};
    fs_.enter("Close " + name_);
    closed_ = true;
    return {};
  }

  // The bytes [offset, offset + length) of the file as the cache holds them now.
  Result<std::string_view> View(uint64_t offset, uint64_t length) const {
    if (closed_) return Fail(ClosedError("read", name_));
    if (offset + length > bytes().size()) return Fail(ShrunkError(name_));
    return std::string_view(bytes()).substr(offset, length);
  }

 private:
  const std::string& bytes() const { return fs_.disk_->inodes[inode_].live; }

  PowerFileSystem& fs_;
  std::string name_;
  int inode_;
  uint64_t size_;
  bool closed_ = false;
};

class PowerTempFile final : public TempFile {
 public:
  PowerTempFile(PowerFileSystem& fs, std::string name, int inode)
      : fs_(fs), name_(std::move(name)), inode_(inode) {}
  ~PowerTempFile() override {
    // Added to the records directly, so the hook does not run and no cut is judged here. The file
    // itself stays in its directory; removing it takes a Remove.
    if (!closed_) fs_.calls_.push_back("Drop " + name_);
  }
  const std::string& Name() const override { return name_; }

  Status Write(std::string_view bytes) override {
    if (const Error* e = fs_.enter(FakeOp::kTempWrite, "Write " + name_)) return Fail(*e);
    if (closed_) return Fail(ClosedError("write", name_));
    // Writes append: the offset is the current cached length of the file.
    fs_.write(inode_, fs_.disk_->inodes[inode_].live.size(), bytes);
    return {};
  }
  Status CopyFrom(SourceFile& source, uint64_t offset, uint64_t length) override {
    auto* power = dynamic_cast<PowerSourceFile*>(&source);
    // A source of another type goes to the base class before anything is recorded, so no "Copy"
    // record is made here for it.
    if (power == nullptr) return TempFile::CopyFrom(source, offset, length);
    if (const Error* e = fs_.enter(FakeOp::kTempCopy, "Copy " + name_ + " " + source.Name() + " " +
                                                          std::to_string(offset) + " " +
                                                          std::to_string(length))) {
      return Fail(*e);
    }
    if (closed_) return Fail(ClosedError("write", name_));
    Result<std::string_view> bytes = power->View(offset, length);
    if (!bytes) return Fail(std::move(bytes.error()));
    fs_.write(inode_, fs_.disk_->inodes[inode_].live.size(), *bytes);
    return {};
  }
  Status Sync() override {
    if (const Error* e = fs_.enter(FakeOp::kTempSync, "Sync " + name_)) return Fail(*e);
    if (closed_) return Fail(ClosedError("sync", name_));
    // An ignored flush still reports success but leaves the changes pending, so later cuts can
    // lose them, as on a disk that claims to have flushed.
    if (!fs_.ignored_.contains(FakeOp::kTempSync)) fs_.syncFile(inode_);
    return {};
  }
  Status Close() override {
    if (const Error* e = fs_.enter(FakeOp::kTempClose, "Close " + name_)) {
      closed_ = true;  // a failed close still releases the handle
      return Fail(*e);
    }
    if (closed_) return Fail(ClosedError("close", name_));
    closed_ = true;
    return {};
  }

 private:
  PowerFileSystem& fs_;
  std::string name_;
  int inode_;
  bool closed_ = false;
};

// Disk is a complete type from here on, which creating it and destroying it through its pointer
// both need.
PowerFileSystem::PowerFileSystem() : disk_(std::make_unique<Disk>()) {}
PowerFileSystem::~PowerFileSystem() = default;

// Puts the file in the cache and on the disk alike, with nothing pending, no record and no hook
// call. An earlier file of that name keeps its inode for the handles open on it. Pending entry
// changes are not cleared, so the path should have none: a link still waiting would put its own
// inode back in a cut.
void PowerFileSystem::SetFile(const std::string& path, std::string bytes, FileMode mode,
                              std::string owner, std::string attributes) {
  const int inode = newInode(mode, std::move(owner));
  Inode& file = disk_->inodes[inode];
  file.live = std::move(bytes);
  file.durable.bytes = file.live;
  file.attributes = attributes;
  file.durable.attributes = std::move(attributes);
  disk_->live[path] = inode;
  disk_->durable[path] = inode;
}

// Tries every subset of the pending entry changes and, for each, every state of the file then
// found at `path`. Contents of other files are not varied; only their names are reported.
size_t PowerFileSystem::ForEachCutState(const std::string& path,
                                        const std::function<void(const CutState&)>& visit) const {
  const std::vector<EntryChange>& pending = disk_->pending;
  // At most 19 changes pass, which gives 2^19 = 524288 subsets before file states are counted.
  if (pending.size() >= 20) throw std::length_error("too many directory changes to cut");
  size_t count = 0;
  for (uint32_t kept = 0; kept < (uint32_t{1} << pending.size()); ++kept) {
    std::map<std::string, int> names = disk_->durable;
    for (size_t i = 0; i < pending.size(); ++i) {
      // Bit i of `kept` says whether change i reached the disk. With a temporary file's link (bit
      // 0) and its rename to `path` (bit 1) pending, 0 leaves the old file, 1 adds the temporary
      // name, 2 changes nothing as the renamed file has no name on disk, and 3 puts the new file
      // at `path`.
      if ((kept >> i & 1) != 0) apply(names, pending[i]);
    }
    CutState state;
    for (const auto& [name, _] : names) state.paths.insert(name);
    auto at = names.find(path);
    if (at == names.end()) {
      // A missing file is a state too, visited once with `state.file` empty.
      visit(state);
      ++count;
      continue;
    }
    count += forEachFileState(disk_->inodes[at->second], [&](const CutFile& file) {
      state.file = file;
      visit(state);
    });
    if (count > kMaxStates) throw std::length_error("too many states to cut");
  }
  return count;
}

// Counts the states of the whole disk without visiting them: for each subset of entry changes, the
// product of the choices of all files that have a name. It is a double because the product over
// many files soon outgrows what could be visited.
double PowerFileSystem::DiskStates() const {
  const std::vector<EntryChange>& pending = disk_->pending;
  double count = 0;
  for (uint32_t kept = 0; kept < (uint32_t{1} << pending.size()); ++kept) {
    std::map<std::string, int> names = disk_->durable;
    for (size_t i = 0; i < pending.size(); ++i) {
      if ((kept >> i & 1) != 0) apply(names, pending[i]);
    }
    double product = 1;
    for (const auto& [_, inode] : names) {
      for (const DataChange& change : disk_->inodes[inode].pending) product *= choicesOf(change);
    }
    count += product;
  }
  return count;
}

std::optional<std::string> PowerFileSystem::Live(const std::string& path) const {
  const int inode = inodeAt(path);
  if (inode < 0) return std::nullopt;
  return disk_->inodes[inode].live;
}

void PowerFileSystem::FailOn(FakeOp op, Error error, int nth) {
  cues_.push_back(Cue{op, nth, std::move(error)});
}

// The hook runs after the record is made and before the operation has any effect, so what it sees
// is the moment just before the call. It gets a reference into calls_, so it must not make calls
// that add records.
void PowerFileSystem::enter(std::string record) {
  calls_.push_back(std::move(record));
  if (hook_) hook_(calls_.back());
}

// Calls are counted from construction, so those made before a cue was set count towards its `nth`.
// A cued call is still recorded, counted and shown to the hook. The pointer leads into cues_, so
// callers copy the error at once.
const Error* PowerFileSystem::enter(FakeOp op, std::string record) {
  enter(std::move(record));
  const int n = ++counts_[op];
  for (const Cue& cue : cues_) {
    if (cue.op == op && cue.nth == n) return &cue.error;
  }
  return nullptr;
}

void PowerFileSystem::write(int inode, uint64_t offset, std::string_view bytes) {
  Inode& file = disk_->inodes[inode];
  writeAt(file.live, offset, bytes);
  file.modified = std::chrono::system_clock::now();
  ++file.version;
  // The cache takes the write whole, while the disk may lose each piece separately: 100 KiB
  // becomes pieces of 64 and 36 KiB, with 3 * 3 = 9 outcomes.
  for (size_t done = 0; done < bytes.size(); done += kWritePiece) {
    file.pending.push_back(DataChange::Write(offset + done, bytes.substr(done, kWritePiece)));
  }
}

// Moves the file's contents and metadata to the disk, but not its name: a new or renamed file also
// needs SyncDir on its directory to be found after a cut.
void PowerFileSystem::syncFile(int inode) {
  Inode& file = disk_->inodes[inode];
  for (const DataChange& change : file.pending) apply(file.durable, change, 1);
  file.pending.clear();
}

int PowerFileSystem::inodeAt(const std::string& path) const {
  auto it = disk_->live.find(path);
  return it == disk_->live.end() ? -1 : it->second;
}

int PowerFileSystem::newInode(FileMode mode, std::string owner) {
  // The durable copy starts with the same mode and owner but no bytes, so a cut that keeps the
  // name of an unflushed new file can find it empty.
  Inode inode{
      "", mode, owner, "", std::chrono::system_clock::now(), 0, CutFile{"", mode, owner, ""}, {}};
  disk_->inodes.push_back(std::move(inode));
  return static_cast<int>(disk_->inodes.size() - 1);
}

void PowerFileSystem::link(const std::string& path, int inode) {
  disk_->live[path] = inode;
  disk_->pending.push_back(EntryChange{EntryChange::kLink, DirName(path), "", path, inode});
}

Status PowerFileSystem::Chmod(const std::string& path, FileMode mode) {
  if (const Error* e = enter(FakeOp::kChmod, "Chmod " + path + " " + OctalMode(mode))) {
    return Fail(*e);
  }
  const int inode = inodeAt(path);
  if (inode < 0) return Fail(missing("chmod", path));
  disk_->inodes[inode].mode = mode;
  // The mode waits for a flush of the file, not of its directory; until then a cut may show the
  // old one.
  disk_->inodes[inode].pending.push_back(DataChange::Mode(mode));
  return {};
}

Status PowerFileSystem::CopyOwner(const std::string& from, const std::string& to) {
  if (const Error* e = enter(FakeOp::kCopyOwner, "CopyOwner " + from + " " + to)) return Fail(*e);
  const int source = inodeAt(from);
  const int target = inodeAt(to);
  if (source < 0) return Fail(missing("stat", from));
  if (target < 0) return Fail(missing("chown", to));
  const std::string owner = disk_->inodes[source].owner;
  disk_->inodes[target].owner = owner;
  disk_->inodes[target].pending.push_back(DataChange::Owner(owner));
  return {};
}

// Attributes (the access list and labels among them) are kept with the file's other metadata
// and last, like the mode, once the file is flushed.
Status PowerFileSystem::CopyAttributes(const std::string& from, const std::string& to) {
  if (const Error* e = enter(FakeOp::kCopyAttributes, "CopyAttributes " + from + " " + to)) {
    return Fail(*e);
  }
  const int source = inodeAt(from);
  const int target = inodeAt(to);
  if (source < 0) return Fail(missing("open", from));
  if (target < 0) return Fail(missing("open", to));
  const std::string attributes = disk_->inodes[source].attributes;
  disk_->inodes[target].attributes = attributes;
  disk_->inodes[target].pending.push_back(DataChange::Attributes(attributes));
  return {};
}

Result<std::unique_ptr<TempFile>> PowerFileSystem::CreateTemp(const std::string& dir,
                                                              const std::string& pattern) {
  if (const Error* e = enter(FakeOp::kCreateTemp, "CreateTemp " + dir + " " + pattern)) {
    return Fail(*e);
  }
  std::string name = pattern;
  if (size_t star = name.rfind('*'); star != std::string::npos) {
    // The last '*' gives way to a counter, so ".tavik-tmp-*" becomes ".tavik-tmp-1", then
    // ".tavik-tmp-2". A pattern without one is used as it is and fails if that file exists.
    name.replace(star, 1, std::to_string(++tempCounter_));
  }
  std::string path = JoinPath(dir, name);
  if (inodeAt(path) >= 0) return Fail("open " + path + ": file exists", ErrorKind::kExist);
  const int inode = newInode(kModeRegular | 0600, "0:0");
  link(path, inode);
  return std::make_unique<PowerTempFile>(*this, std::move(path), inode);
}

Result<std::string> PowerFileSystem::FinalPath(const std::string& path) {
  if (const Error* e = enter(FakeOp::kFinalPath, "FinalPath " + path)) return Fail(*e);
  return path;  // the model has no links
}

Result<FileIdentity> PowerFileSystem::Identify(const std::string& path) {
  if (const Error* e = enter(FakeOp::kIdentify, "Identify " + path)) return Fail(*e);
  const int inode = inodeAt(path);
  if (inode < 0) return Fail(missing("stat", path));
  const Inode& file = disk_->inodes[inode];
  // The version is used rather than a clock reading, so rewriting a file with bytes of the same
  // length still changes its identity, however quickly it follows.
  return FileIdentity{0, static_cast<uint64_t>(inode), file.live.size(),
                      static_cast<int64_t>(file.version), 0};
}

Result<bool> PowerFileSystem::IsMountPoint(const std::string& path) {
  if (const Error* e = enter(FakeOp::kIsMountPoint, "IsMountPoint " + path)) return Fail(*e);
  return mountPoints_.contains(path);
}

Result<std::vector<std::string>> PowerFileSystem::ListDir(const std::string& dir) {
  if (const Error* e = enter(FakeOp::kListDir, "ListDir " + dir)) return Fail(*e);
  std::vector<std::string> names;
  for (const auto& [path, _] : disk_->live) {
    // Only direct children in the cache are listed, in the map's sorted order. Directories have no
    // entries of their own, so an unknown one gives an empty list, not an error.
    if (DirName(path) == dir) names.push_back(path.substr(JoinPath(dir, "").size()));
  }
  return names;
}

Result<std::unique_ptr<SourceFile>> PowerFileSystem::Open(const std::string& path) {
  if (const Error* e = enter(FakeOp::kOpen, "Open " + path)) return Fail(*e);
  const int inode = inodeAt(path);
  if (inode < 0) return Fail(missing("open", path));
  return std::make_unique<PowerSourceFile>(*this, path, inode);
}

Status PowerFileSystem::Remove(const std::string& path) {
  if (const Error* e = enter(FakeOp::kRemove, "Remove " + path)) return Fail(*e);
  const int inode = inodeAt(path);
  if (inode < 0) return Fail(missing("remove", path));
  disk_->live.erase(path);
  // Until the directory is flushed, a cut can bring the file back under this name.
  disk_->pending.push_back(EntryChange{EntryChange::kUnlink, DirName(path), path, "", inode});
  return {};
}

// The bytes go over the file in place, in pieces that each may be lost or torn until the
// flush at the end, as a copy into an open file is.
Status PowerFileSystem::Overwrite(const std::string& path, SourceFile& source) {
  if (const Error* e = enter(FakeOp::kOverwrite, "Overwrite " + path + " " + source.Name())) {
    return Fail(*e);
  }
  const int inode = inodeAt(path);
  if (inode < 0) return Fail(missing("open", path));
  auto* power = dynamic_cast<PowerSourceFile*>(&source);
  if (power == nullptr) throw std::logic_error("Overwrite from a file of another file system");
  Result<std::string_view> all = power->View(0, source.Size());
  if (!all) return Fail(std::move(all.error()));
  // Copied first, because the source may be a handle on this same file, whose bytes the write
  // below changes.
  const std::string bytes(*all);
  write(inode, 0, bytes);
  disk_->inodes[inode].live.resize(bytes.size());
  // Queued as a change of its own, so a cut may keep the new length and lose the new bytes:
  // writing 6 bytes over 10 can leave the first 6 old ones.
  disk_->inodes[inode].pending.push_back(DataChange::Truncate(bytes.size()));
  // The moment inside the call when the bytes are written and not yet flushed.
  if (hook_) hook_("during Overwrite " + path);
  // This flush is switched off together with that of a temporary file's Sync, not by an entry of
  // its own.
  if (!ignored_.contains(FakeOp::kTempSync)) syncFile(inode);
  return {};
}

Status PowerFileSystem::Rename(const std::string& from, const std::string& to) {
  if (const Error* e = enter(FakeOp::kRename, "Rename " + from + " " + to)) return Fail(*e);
  const int inode = inodeAt(from);
  if (inode < 0) return Fail(missing("rename", from));
  if (mountPoints_.contains(to)) {
    return Fail("rename " + from + " " + to + ": Device or resource busy", ErrorKind::kBusy);
  }
  // Which directory's flush would make such a rename last is not modelled: say so loudly.
  if (DirName(from) != DirName(to)) throw std::logic_error("no renames across directories");
  disk_->live.erase(from);
  disk_->live[to] = inode;
  // Queued as one change, so a cut cannot leave the file under both names or take it from both.
  // The file formerly at `to` stays on the disk under that name until the directory is flushed.
  disk_->pending.push_back(EntryChange{EntryChange::kRename, DirName(to), from, to, inode});
  return {};
}

Result<FileInfo> PowerFileSystem::Stat(const std::string& path) {
  if (const Error* e = enter(FakeOp::kStat, "Stat " + path)) return Fail(*e);
  const int inode = inodeAt(path);
  if (inode < 0) return Fail(missing("stat", path));
  return FileInfo{disk_->inodes[inode].mode, disk_->inodes[inode].modified};
}

Status PowerFileSystem::SyncDir(const std::string& dir) {
  if (const Error* e = enter(FakeOp::kSyncDir, "SyncDir " + dir)) return Fail(*e);
  if (ignored_.contains(FakeOp::kSyncDir)) return {};
  std::vector<EntryChange>& pending = disk_->pending;
  for (const EntryChange& change : pending) {
    // Applied in the order they were made, so a link comes before the rename that depends on it.
    // File contents are not flushed: renaming an unflushed file and syncing only the directory can
    // leave its new name on incomplete bytes.
    if (change.dir == dir) apply(disk_->durable, change);
  }
  std::erase_if(pending, [&](const EntryChange& change) { return change.dir == dir; });
  return {};
}

Status PowerFileSystem::SyncFile(const std::string& path) {
  if (const Error* e = enter(FakeOp::kSyncFile, "SyncFile " + path)) return Fail(*e);
  const int inode = inodeAt(path);
  if (inode < 0) return Fail(missing("open", path));
  if (!ignored_.contains(FakeOp::kSyncFile)) syncFile(inode);
  return {};
}

// Leaves its changes pending: the caller needs SyncFile for the bytes and, for a new file, SyncDir
// for the name. An existing file is written in place and keeps its mode and owner; `mode` is used
// only for a new one.
Status PowerFileSystem::WriteFile(const std::string& path, SourceFile& source, FileMode mode) {
  if (const Error* e = enter(FakeOp::kWriteFile, "WriteFile " + path + " " + OctalMode(mode))) {
    return Fail(*e);
  }
  std::string bytes;
  if (auto* power = dynamic_cast<PowerSourceFile*>(&source)) {
    Result<std::string_view> all = power->View(0, source.Size());
    if (!all) return Fail(std::move(all.error()));
    // Taken as a copy before the target is cleared, since both may be the same file.
    bytes = *all;
  } else {
    throw std::logic_error("WriteFile from a file of another file system");
  }
  int inode = inodeAt(path);
  if (inode >= 0) {
    disk_->inodes[inode].live.clear();
    // The emptying can reach the disk without the writes that follow, leaving an empty file.
    disk_->inodes[inode].pending.push_back(DataChange::Truncate(0));
  } else {
    inode = newInode(kModeRegular | mode, "0:0");
    link(path, inode);
  }
  write(inode, 0, bytes);
  return {};
}

CutWatch::CutWatch(PowerFileSystem& fs, std::string path, Text before, Text after,
                   std::function<std::string(const std::string&)> nameOf)
    : fs_(fs),
      path_(std::move(path)),
      before_(std::move(before)),
      after_(std::move(after)),
      nameOf_(std::move(nameOf)) {
  // The hook holds `this`, so the watch must stay at one address while installed, and the file
  // system must outlive it, as the destructor takes the hook out. verdicts_ and records_ grow
  // together: the letter at an index belongs to the record there.
  fs_.OnEachCall([this](const std::string& record) {
    verdicts_ += verdict("before " + record);
    records_.push_back(record);
  });
}

CutWatch::~CutWatch() { fs_.OnEachCall(nullptr); }

// Judges a moment that no hook call covers, above all the one after the last operation, since the
// hook runs before each.
void CutWatch::Cut(const std::string& when) {
  verdicts_ += verdict(when);
  records_.push_back(when);
}

// Goes through the cut states at this moment and returns 'B' if both the old and the new file are
// possible, 'O' if only the old is, and 'N' otherwise. States that match neither do not change the
// letter; they show in bad_ and firstBad_.
char CutWatch::verdict(const std::string& when) {
  auto is = [](const CutFile& file, const Text& text) {
    return file.bytes == text.bytes && file.mode == text.mode && file.owner == text.owner &&
           file.attributes == text.attributes;
  };
  bool old = false, fresh = false;
  diskStates_ += fs_.DiskStates();
  states_ += fs_.ForEachCutState(path_, [&](const CutState& state) {
    for (const std::string& path : state.paths) {
      // Any other name left on the disk is noted, in the form nameOf_ gives it, even when the
      // watched file is intact.
      if (path != path_) leftovers_.insert(nameOf_(path));
    }
    const bool isOld = state.file && is(*state.file, before_);
    const bool isNew = state.file && is(*state.file, after_);
    old = old || isOld;
    fresh = fresh || isNew;
    // The order of the tests matters: bad_ is raised only for a state that is neither old nor new,
    // and only the first of these, which finds it at 0, goes on to write the description.
    if (isOld || isNew || bad_++ != 0) return;
    firstBad_ = when + ": ";
    firstBad_ += state.file ? std::to_string(state.file->bytes.size()) + " bytes, mode " +
                                  OctalMode(state.file->mode) + ", owner " + state.file->owner
                            : "no file";
  });
  return old && fresh ? 'B' : old ? 'O' : 'N';
}

}  // namespace tavik::test
