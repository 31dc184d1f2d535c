#include <windows.h>

#include <expected>
#include <string>

#include "base/file_time_windows.h"
#include "base/final_path_windows.h"
#include "base/syserror.h"
#include "lockfile/lock_system.h"

namespace tavik {

namespace {

// The guard is a file opened without any sharing and marked delete-on-close: nobody else
// can open it while it is held, and the system deletes it when the handle closes, which
// also happens when the holding process dies.
class windowsGuard final : public BreakGuard {
 public:
  explicit windowsGuard(HANDLE handle) : handle_(handle) {}
  ~windowsGuard() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

// The machine-wide lock is a mutex in the Global namespace, which every session of the
// machine shares, named after the hosts file's final path. The system abandons a mutex
// whose owner ends without releasing it, and the next claimant gets it. Null for a run
// that may not have it (see TryClaimMachineLock).
class windowsMachineLock final : public MachineLock {
 public:
  explicit windowsMachineLock(HANDLE mutex) : mutex_(mutex) {}
  ~windowsMachineLock() override {
    if (mutex_ == nullptr) return;
    // Fails on any thread but the owner's; the mutex is then abandoned when that one ends.
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
};

// The path the system resolves `path` to: links followed, short names and the letter case
// as stored, a substituted drive's own; the full form of the path as given when it cannot be
// opened, so that the read reports what is wrong.
std::wstring resolvedPath(const std::wstring& path) {
  if (std::expected<std::wstring, unsigned long> final = FinalPathOf(path)) return *final;
  std::wstring full(MAX_PATH, L'\0');
  const DWORD n =
      GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return full;
}

// The hosts file's final path, found through its directory: a handle open on the file itself
// makes the rename over it of the run that holds the lock fail ("Access is denied"), and the
// runs that wait look for it on every try. So the file is looked up in its directory's
// listing, and only a link is opened, to find its target.
std::wstring finalPathOf(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE listing = FindFirstFileW(path.c_str(), &found);
  if (listing != INVALID_HANDLE_VALUE) {
    FindClose(listing);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return resolvedPath(path);
  }
  const size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return resolvedPath(path);
  // A drive's root keeps its separator: "C:\" is the root, "C:" the current directory there.
  const std::wstring dir = resolvedPath(path.substr(0, cut == 2 && path[1] == L':' ? 3 : cut));
  return dir + (dir.ends_with(L'\\') ? L"" : L"\\") + path.substr(cut + 1);
}

// The first bytes of a lock file are enough: ours holds a process id and a line feed.
constexpr DWORD kIdentityBytes = 32;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Volume and file index; 0 for both when the system would not say.
LockIdentity identityOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return {};
  return LockIdentity{info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      {}};
}

bool isNotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

Result<LockIdentity> OSLockSystem::CreateExclusive(const std::string& path,
                                                   std::string_view content) {
  HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(SystemError("open", path, LastSystemCode()));
  // The lock counts as taken whatever happens to its content.
  DWORD written = 0;
  if (!WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr)) {
    written = 0;
  }
  LockIdentity identity = identityOf(file);
  identity.content = content.substr(0, written);
  CloseHandle(file);
  return identity;
}

Result<LockIdentity> OSLockSystem::Identify(const std::string& path) {
  // A link in the lock's place is not ours: it is looked at itself, never followed. Backup
  // semantics open a directory too, which is not ours either.
  HANDLE file =
      CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(SystemError("open", path, LastSystemCode()));
  LockIdentity identity = identityOf(file);
  char bytes[kIdentityBytes];
  DWORD n = 0;
  if (ReadFile(file, bytes, sizeof bytes, &n, nullptr) && n > 0) identity.content.assign(bytes, n);
  CloseHandle(file);
  return identity;
}

FileKind OSLockSystem::KindOf(const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return isNotFound(GetLastError()) ? FileKind::kMissing : FileKind::kUnknown;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link: what counts is its target. Backup semantics let a directory be opened too.
    HANDLE target = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) {
      return isNotFound(GetLastError()) ? FileKind::kDanglingLink : FileKind::kUnknown;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(target, &info);
    CloseHandle(target);
    if (!known) return FileKind::kUnknown;
    attributes = info.dwFileAttributes;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory : FileKind::kRegular;
}

Result<WallTime> OSLockSystem::ModTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Utf8ToWide(path).c_str(), GetFileExInfoStandard, &data)) {
    return Fail(SystemError("stat", path, LastSystemCode()));
  }
  return WallTimeOf(data.ftLastWriteTime);
}

Status OSLockSystem::Remove(const std::string& path) {
  if (!DeleteFileW(Utf8ToWide(path).c_str())) {
    return Fail(SystemError("remove", path, LastSystemCode()));
  }
  return {};
}

Result<std::unique_ptr<BreakGuard>> OSLockSystem::TryClaimGuard(const std::string& path) {
  HANDLE file =
      CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file != INVALID_HANDLE_VALUE) return std::make_unique<windowsGuard>(file);
  // Held by another, or just closed by its holder and not yet gone: denied while its
  // deletion is pending.
  const DWORD code = GetLastError();
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) return nullptr;
  return Fail(SystemError("open", path, code));
}

Result<std::unique_ptr<MachineLock>> OSLockSystem::TryClaimMachineLock(
    const std::string& hostsPath) {
  const std::string name = MachineLockName(WideToUtf8(finalPathOf(Utf8ToWide(hostsPath))));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, Utf8ToWide(name).c_str());
  if (mutex == nullptr) {
    const unsigned long code = LastSystemCode();
    // Only administrators and services may make a Global object or open one that such a run
    // made: a run without those rights cannot replace the hosts file either, unless its
    // access list lets it. It goes on with the lock file alone, as it always did, so that
    // what it could do before (a delete with nothing to remove) it still can.
    if (code == ERROR_ACCESS_DENIED) return std::make_unique<windowsMachineLock>(nullptr);
    return Fail(SystemError("CreateMutex", name, code));
  }
  switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its owner ended without releasing it: ours now
      return std::make_unique<windowsMachineLock>(mutex);
    case WAIT_TIMEOUT:
      CloseHandle(mutex);
      return nullptr;
    default: {
      const unsigned long code = LastSystemCode();
      CloseHandle(mutex);
      return Fail(SystemError("WaitForSingleObject", name, code));
    }
  }
}

int OSLockSystem::ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

}  // namespace tavik
