#include "testing/fake_filesystem.h"

#include <utility>

#include "base/path.h"

namespace tavik::testing {

std::string OctalMode(FileMode mode) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (mode & 7)));
    mode >>= 3;
  } while (mode != 0);
  return digits;
}

namespace {

Error missing(std::string_view op, const std::string& path) {
  return Error(std::string(op) + " " + path + ": file does not exist", ErrorKind::kNotExist);
}

}  // namespace

class FakeTempFile final : public TempFile {
 public:
  FakeTempFile(FakeFileSystem& fs, std::string name) : fs_(fs), name_(std::move(name)) {}
  const std::string& Name() const override { return name_; }

  Status Write(std::string_view bytes) override {
    if (const Error* e = fs_.enter(FakeOp::kTempWrite, "Write " + name_)) return Fail(*e);
    if (closed_) return Fail("write " + name_ + ": file already closed");
    auto it = fs_.files_.find(name_);
    if (it == fs_.files_.end()) return Fail(missing("write", name_));
    it->second.bytes.append(bytes);
    return {};
  }
  Status Sync() override {
    if (const Error* e = fs_.enter(FakeOp::kTempSync, "Sync " + name_)) return Fail(*e);
    if (closed_) return Fail("sync " + name_ + ": file already closed");
    return {};
  }
  Status Close() override {
    if (const Error* e = fs_.enter(FakeOp::kTempClose, "Close " + name_)) {
      closed_ = true;  // a failed close still releases the handle
      return Fail(*e);
    }
    if (closed_) return Fail("close " + name_ + ": file already closed");
    closed_ = true;
    return {};
  }

 private:
  FakeFileSystem& fs_;
  std::string name_;
  bool closed_ = false;
};

void FakeFileSystem::SetFile(const std::string& path, std::string bytes, FileMode mode) {
  files_[path] = File{std::move(bytes), mode};
}

void FakeFileSystem::FailOn(FakeOp op, Error error, int nth) {
  cues_.push_back(Cue{op, nth, counts_[op], std::move(error)});
}

const FakeFileSystem::File* FakeFileSystem::Find(const std::string& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

const Error* FakeFileSystem::enter(FakeOp op, std::string record) {
  calls_.push_back(std::move(record));
  int n = ++counts_[op];
  for (const Cue& cue : cues_) {
    if (cue.op == op && n > cue.base && (cue.nth == 0 || cue.nth == n - cue.base)) {
      return &cue.error;
    }
  }
  return nullptr;
}

Status FakeFileSystem::Chmod(const std::string& path, FileMode mode) {
  if (const Error* e = enter(FakeOp::kChmod, "Chmod " + path + " " + OctalMode(mode))) {
    return Fail(*e);
  }
  auto it = files_.find(path);
  if (it == files_.end()) return Fail(missing("chmod", path));
  it->second.mode = mode;
  return {};
}

Result<std::unique_ptr<TempFile>> FakeFileSystem::CreateTemp(const std::string& dir,
                                                             const std::string& pattern) {
  if (const Error* e = enter(FakeOp::kCreateTemp, "CreateTemp " + dir + " " + pattern)) {
    return Fail(*e);
  }
  std::string name = pattern;
  if (size_t star = name.rfind('*'); star != std::string::npos) {
    name.replace(star, 1, std::to_string(++tempCounter_));
  }
  std::string path = JoinPath(dir, name);
  files_[path] = File{"", 0600};
  return std::make_unique<FakeTempFile>(*this, std::move(path));
}

Result<std::string> FakeFileSystem::ReadFile(const std::string& path) {
  if (const Error* e = enter(FakeOp::kReadFile, "ReadFile " + path)) return Fail(*e);
  auto it = files_.find(path);
  if (it == files_.end()) return Fail(missing("open", path));
  return it->second.bytes;
}

Status FakeFileSystem::Remove(const std::string& path) {
  if (const Error* e = enter(FakeOp::kRemove, "Remove " + path)) return Fail(*e);
  if (files_.erase(path) == 0) return Fail(missing("remove", path));
  return {};
}

Status FakeFileSystem::Rename(const std::string& from, const std::string& to) {
  if (const Error* e = enter(FakeOp::kRename, "Rename " + from + " " + to)) return Fail(*e);
  auto it = files_.find(from);
  if (it == files_.end()) return Fail(missing("rename", from));
  File moved = std::move(it->second);
  files_.erase(it);
  files_[to] = std::move(moved);
  return {};
}

Result<FileInfo> FakeFileSystem::Stat(const std::string& path) {
  if (const Error* e = enter(FakeOp::kStat, "Stat " + path)) return Fail(*e);
  auto it = files_.find(path);
  if (it == files_.end()) return Fail(missing("stat", path));
  return FileInfo{it->second.mode};
}

Status FakeFileSystem::WriteFile(const std::string& path, std::string_view bytes, FileMode mode) {
  if (const Error* e = enter(FakeOp::kWriteFile, "WriteFile " + path + " " + OctalMode(mode))) {
    return Fail(*e);
  }
  auto [it, created] = files_.try_emplace(path, File{"", mode});
  it->second.bytes.assign(bytes);
  (void)created;
  return {};
}

}  // namespace tavik::testing
