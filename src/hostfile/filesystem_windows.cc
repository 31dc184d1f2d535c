// OSFileSystem on Windows, over the wide APIs. Windows keeps no POSIX mode: Stat reports
// kModeRegular | 0444 for a read-only file and kModeRegular | 0666 otherwise (kModeDir with
// 0555/0777 for directories), and Chmod only sets or clears the read-only attribute.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/path.h"
#include "base/random.h"
#include "base/syserror.h"
#include "hostfile/filesystem.h"

namespace tavik {
namespace {

constexpr int kCreateTempAttempts = 100;
constexpr FileMode kOwnerWrite = 0200;
// What ReadFile asks for first when the file's size is not known, and at most per call.
constexpr size_t kReadStep = 64 * 1024;
constexpr size_t kMaxReadStep = size_t{1} << 30;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

Error lastError(std::string_view op, std::string_view subject) {
  return SystemError(op, subject, LastSystemCode());
}

bool writeAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Runs `op` on a path whose read-only attribute may be what refuses it (replacing or
// deleting a read-only file is "access denied" on Windows, unlike POSIX). The attribute is
// cleared for one more attempt and put back when that attempt fails too. Returns the
// error code, 0 on success.
template <typename Op>
DWORD withReadOnlyCleared(const std::wstring& path, Op op) {
  if (op()) return 0;
  DWORD code = GetLastError();
  if (code != ERROR_ACCESS_DENIED) return code;
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      (attrs & FILE_ATTRIBUTE_READONLY) == 0) {
    return code;
  }
  DWORD cleared = attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(path.c_str(), cleared == 0 ? FILE_ATTRIBUTE_NORMAL : cleared)) {
    return code;
  }
  if (op()) return 0;
  code = GetLastError();
  SetFileAttributesW(path.c_str(), attrs);
  return code;
}

class WindowsTempFile final : public TempFile {
 public:
  WindowsTempFile(HANDLE h, std::string name) : h_(h), name_(std::move(name)) {}
  ~WindowsTempFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }

  const std::string& Name() const override { return name_; }

  Status Write(std::string_view bytes) override {
    if (h_ == INVALID_HANDLE_VALUE) return Fail(closedError("write"));
    if (!writeAll(h_, bytes)) return Fail(lastError("write", name_));
    return {};
  }

  Status Sync() override {
    if (h_ == INVALID_HANDLE_VALUE) return Fail(closedError("sync"));
    if (!FlushFileBuffers(h_)) return Fail(lastError("sync", name_));
    return {};
  }

  Status Close() override {
    if (h_ == INVALID_HANDLE_VALUE) return Fail(closedError("close"));
    HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
    if (!CloseHandle(h)) return Fail(lastError("close", name_));
    return {};
  }

 private:
  Error closedError(std::string_view op) const {
    return Error(std::string(op) + " " + name_ + ": file already closed");
  }

  HANDLE h_;
  std::string name_;
};

}  // namespace

Status OSFileSystem::Chmod(const std::string& path, FileMode mode) {
  std::wstring wpath = Utf8ToWide(path);
  DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Fail(lastError("chmod", path));
  DWORD wanted = (mode & kOwnerWrite) != 0 ? attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                                           : attrs | FILE_ATTRIBUTE_READONLY;
  if (wanted == attrs) return {};
  if (!SetFileAttributesW(wpath.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted)) {
    return Fail(lastError("chmod", path));
  }
  return {};
}

Result<std::unique_ptr<TempFile>> OSFileSystem::CreateTemp(const std::string& dir,
                                                           const std::string& pattern) {
  if (std::any_of(pattern.begin(), pattern.end(), isSeparator)) {
    return Fail("createtemp " + pattern + ": pattern contains path separator");
  }
  size_t star = pattern.rfind('*');
  std::string prefix = star == std::string::npos ? pattern : pattern.substr(0, star);
  std::string suffix = star == std::string::npos ? "" : pattern.substr(star + 1);
  for (int attempt = 0; attempt < kCreateTempAttempts; ++attempt) {
    std::string name = JoinPath(dir, prefix + std::to_string(RandomUint32()) + suffix);
    // CREATE_NEW never opens an existing file; not read-only is what mode 0600 means here.
    HANDLE h = CreateFileW(Utf8ToWide(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::make_unique<WindowsTempFile>(h, std::move(name));
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      return Fail(SystemError("open", name, code));
    }
  }
  return Fail(SystemError("createtemp", JoinPath(dir, pattern), ERROR_FILE_EXISTS));
}

Result<std::string> OSFileSystem::ReadFile(const std::string& path) {
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(lastError("open", path));
  // The reads go straight into the result, never through a buffer of their own. One byte
  // beyond the size lets the first pass see the end of the file; a file that grows meanwhile
  // is read on in doubling steps.
  LARGE_INTEGER size;
  size_t capacity = GetFileSizeEx(h, &size) && size.QuadPart > 0
                        ? static_cast<size_t>(size.QuadPart) + 1
                        : kReadStep;
  std::string bytes;
  size_t got = 0;
  unsigned long error = 0;
  for (bool more = true; more; capacity *= 2) {
    bytes.resize_and_overwrite(capacity, [&](char* data, size_t room) {
      while (got < room) {
        DWORD n = 0;
        DWORD ask = static_cast<DWORD>(std::min<size_t>(room - got, kMaxReadStep));
        if (!::ReadFile(h, data + got, ask, &n, nullptr)) {
          error = LastSystemCode();
          more = false;
          break;
        }
        if (n == 0) {
          more = false;
          break;
        }
        got += n;
      }
      return got;
    });
  }
  CloseHandle(h);
  if (error != 0) return Fail(SystemError("read", path, error));
  return bytes;
}

Status OSFileSystem::Remove(const std::string& path) {
  std::wstring wpath = Utf8ToWide(path);
  DWORD code = withReadOnlyCleared(wpath, [&] { return DeleteFileW(wpath.c_str()) != 0; });
  if (code != 0) return Fail(SystemError("remove", path, code));
  return {};
}

Status OSFileSystem::Rename(const std::string& from, const std::string& to) {
  std::wstring wfrom = Utf8ToWide(from);
  std::wstring wto = Utf8ToWide(to);
  // The moved file keeps its own attributes, so a read-only target that is replaced by a
  // file given the same mode stays read-only, as it would on POSIX.
  DWORD code = withReadOnlyCleared(wto, [&] {
    return MoveFileExW(wfrom.c_str(), wto.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  });
  if (code != 0) return Fail(SystemError("rename", from + " " + to, code));
  return {};
}

Result<FileInfo> OSFileSystem::Stat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Utf8ToWide(path).c_str(), GetFileExInfoStandard, &data)) {
    return Fail(lastError("stat", path));
  }
  bool readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FileInfo{kModeDir | (readOnly ? 0555u : 0777u)};
  }
  return FileInfo{kModeRegular | (readOnly ? 0444u : 0666u)};
}

Status OSFileSystem::WriteFile(const std::string& path, std::string_view bytes, FileMode mode) {
  // OPEN_ALWAYS and an explicit truncation, so that the attributes apply only to a file
  // created here (CREATE_ALWAYS would also reset those of an existing file).
  DWORD attrs = (mode & kOwnerWrite) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(lastError("open", path));
  if (!SetEndOfFile(h)) {
    Error error = lastError("truncate", path);
    CloseHandle(h);
    return Fail(std::move(error));
  }
  if (!writeAll(h, bytes)) {
    Error error = lastError("write", path);
    CloseHandle(h);
    return Fail(std::move(error));
  }
  if (!CloseHandle(h)) return Fail(lastError("close", path));
  return {};
}

}  // namespace tavik
