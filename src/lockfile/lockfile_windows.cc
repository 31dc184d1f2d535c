#include <windows.h>

#include "base/syserror.h"
#include "lockfile/lock_system.h"

namespace tavik {

namespace {

// 100-nanosecond intervals between 1601-01-01, the FILETIME epoch, and 1970-01-01.
constexpr long long kFileTimeUnixEpoch = 116444736000000000LL;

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

}  // namespace

Status OSLockSystem::CreateExclusive(const std::string& path, std::string_view content) {
  HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(SystemError("open", path, LastSystemCode()));
  // The lock counts as taken whatever happens to its content.
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
  return {};
}

Result<WallTime> OSLockSystem::ModTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Utf8ToWide(path).c_str(), GetFileExInfoStandard, &data)) {
    return Fail(SystemError("stat", path, LastSystemCode()));
  }
  long long ticks = (static_cast<long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                    data.ftLastWriteTime.dwLowDateTime;
  auto since_epoch = std::chrono::nanoseconds((ticks - kFileTimeUnixEpoch) * 100);
  return WallTime(std::chrono::duration_cast<WallTime::duration>(since_epoch));
}

Status OSLockSystem::Remove(const std::string& path) {
  if (!DeleteFileW(Utf8ToWide(path).c_str())) {
    return Fail(SystemError("remove", path, LastSystemCode()));
  }
  return {};
}

std::unique_ptr<BreakGuard> OSLockSystem::TryClaimGuard(const std::string& path) {
  HANDLE file =
      CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<windowsGuard>(file);
}

int OSLockSystem::ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

}  // namespace tavik
