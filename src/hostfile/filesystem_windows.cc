// OSFileSystem on Windows, over the wide APIs. Windows keeps no POSIX mode: Stat reports
// kModeRegular | 0444 for a read-only file and kModeRegular | 0666 otherwise (kModeDir with
// 0555/0777 for directories), and Chmod only sets or clears the read-only attribute.
#include <windows.h>

#include <algorithm>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "base/file_time_windows.h"
#include "base/final_path_windows.h"
#include "base/path.h"
#include "base/random.h"
#include "base/syserror.h"
#include "hostfile/filesystem.h"
#include "hostfile/source_file_windows.h"

namespace tavik {
namespace {

constexpr int kCreateTempAttempts = 100;
constexpr FileMode kOwnerWrite = 0200;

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
    if (h_ == INVALID_HANDLE_VALUE) return Fail(ClosedError("write", name_));
    if (!writeAll(h_, bytes)) return Fail(lastError("write", name_));
    return {};
  }

  Status Sync() override {
    if (h_ == INVALID_HANDLE_VALUE) return Fail(ClosedError("sync", name_));
    if (!FlushFileBuffers(h_)) return Fail(lastError("sync", name_));
    return {};
  }

  Status Close() override {
    if (h_ == INVALID_HANDLE_VALUE) return Fail(ClosedError("close", name_));
    HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
    if (!CloseHandle(h)) return Fail(lastError("close", name_));
    return {};
  }

 private:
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
  for (int attempt = 0; attempt < kCreateTempAttempts; ++attempt) {
    Result<std::string> named = TempFileName(dir, pattern, RandomUint32());
    if (!named) return Fail(std::move(named.error()));
    std::string name = std::move(*named);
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

Result<std::string> OSFileSystem::FinalPath(const std::string& path) {
  std::wstring wpath = Utf8ToWide(path);
  DWORD attrs = GetFileAttributesW(wpath.c_str());
  // Whatever keeps the attributes from being read, Open reports in its own words.
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  std::expected<std::wstring, unsigned long> final = FinalPathOf(wpath);
  if (!final) return Fail(SystemError("realpath", path, final.error()));
  return WideToUtf8(*final);
}

Result<FileIdentity> OSFileSystem::Identify(const std::string& path) {
  // Asking for attributes only, the handle is refused by no share mode of another program.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(lastError("stat", path));
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  const bool known = GetFileInformationByHandle(h, &info) &&
                     GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
  const unsigned long code = LastSystemCode();
  CloseHandle(h);
  if (!known) return Fail(SystemError("stat", path, code));
  auto joined = [](DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; };
  return FileIdentity{info.dwVolumeSerialNumber, joined(info.nFileIndexHigh, info.nFileIndexLow),
                      joined(info.nFileSizeHigh, info.nFileSizeLow),
                      static_cast<int64_t>(joined(info.ftLastWriteTime.dwHighDateTime,
                                                  info.ftLastWriteTime.dwLowDateTime)),
                      basic.ChangeTime.QuadPart};
}

// Windows has no bind mounts: a rename can always replace the hosts file.
Result<bool> OSFileSystem::IsMountPoint(const std::string&) { return false; }

Result<std::vector<std::string>> OSFileSystem::ListDir(const std::string& dir) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(Utf8ToWide(JoinPath(dir, "*")).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return Fail(lastError("opendir", dir));
  std::vector<std::string> names;
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(WideToUtf8(name));
  } while (FindNextFileW(h, &found));
  const unsigned long code = LastSystemCode();
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) return Fail(SystemError("readdir", dir, code));
  return names;
}

Result<std::unique_ptr<SourceFile>> OSFileSystem::Open(const std::string& path) {
  std::wstring wpath = Utf8ToWide(path);
  // A directory is told apart before the open, which would only be refused.
  DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Fail(NotRegularError("directory"));
  }
  // Writers are kept out while the file is open, from the scan to the rename: another program
  // that rewrote it in place meanwhile would mix its text into the copy, and one that cut it
  // short would take the mapped bytes away under the copy. Such a writer is refused with a
  // sharing violation and can try again a moment later; one that already has the file open
  // for writing makes this open fail the same way. Deleting or renaming it stays allowed.
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(lastError("open", path));
  // Devices (NUL, CON, COM1) and pipes open like files; only a file on disk is one.
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Fail(NotRegularError(type == FILE_TYPE_CHAR   ? "character device"
                                : type == FILE_TYPE_PIPE ? "pipe"
                                                         : "unknown type"));
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    Error error = lastError("stat", path);
    CloseHandle(h);
    return Fail(std::move(error));
  }
  return std::make_unique<WindowsSourceFile>(h, path, static_cast<uint64_t>(size.QuadPart));
}

Status OSFileSystem::Overwrite(const std::string& path, SourceFile& source) {
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(lastError("open", path));
  Status status;
  for (uint64_t offset = 0; status && offset < source.Size();) {
    Result<std::string_view> piece = source.Read(offset, size_t{1} << 20);
    if (!piece) {
      status = Fail(std::move(piece.error()));
    } else if (piece->empty()) {
      status = Fail(ShrunkError(source.Name()));
    } else if (!writeAll(h, *piece)) {
      status = Fail(lastError("write", path));
    }
    if (status) offset += piece->size();
  }
  if (status && !SetEndOfFile(h)) status = Fail(lastError("truncate", path));
  if (status && !FlushFileBuffers(h)) status = Fail(lastError("sync", path));
  CloseHandle(h);
  return status;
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
  const auto modified = WallTimeOf(data.ftLastWriteTime);
  bool readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FileInfo{kModeDir | (readOnly ? 0555u : 0777u), modified};
  }
  return FileInfo{kModeRegular | (readOnly ? 0444u : 0666u), modified};
}

// Renames are written through (MOVEFILE_WRITE_THROUGH): the directory needs no flush of its
// own.
Status OSFileSystem::SyncDir(const std::string&) { return {}; }

Status OSFileSystem::SyncFile(const std::string& path) {
  // FlushFileBuffers needs a handle that may write.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(lastError("open", path));
  Status status;
  if (!FlushFileBuffers(h)) status = Fail(lastError("sync", path));
  CloseHandle(h);
  return status;
}

Status OSFileSystem::WriteFile(const std::string& path, SourceFile& source, FileMode mode) {
  // The system's own copy, which can copy inside the file system or the server; it brings
  // the source's attributes along, so those of the target are set afterwards: the mode's
  // for a file created here, the file's own for one that was there.
  const std::wstring to = Utf8ToWide(path);
  const DWORD before = GetFileAttributesW(to.c_str());
  if (!CopyFileW(Utf8ToWide(source.Name()).c_str(), to.c_str(), FALSE)) {
    return Fail(lastError("copy", source.Name() + " " + path));
  }
  DWORD attrs = (mode & kOwnerWrite) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  if (before != INVALID_FILE_ATTRIBUTES) attrs = before;
  if (!SetFileAttributesW(to.c_str(), attrs)) return Fail(lastError("chmod", path));
  return {};
}

}  // namespace tavik
