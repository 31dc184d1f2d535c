#include <windows.h>

#include <expected>
#include <optional>
#include <vector>

#include "base/final_path_windows.h"
#include "base/syserror.h"
#include "platform/process.h"

namespace tavik {
namespace {

// The path the program was started by: a link's own path when it was started through one.
Result<std::wstring> modulePath() {
  // GetModuleFileNameW truncates silently (returning the buffer size) when the path does
  // not fit, so the buffer grows until a shorter result proves the path is whole. Paths
  // beyond MAX_PATH are possible with the long-path prefix.
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(SystemError("GetModuleFileName", "", LastSystemCode()));
    if (n < buf.size() && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      return std::wstring(buf.data(), n);
    }
    if (buf.size() >= 32768 * 2) {
      return Fail(SystemError("GetModuleFileName", "", ERROR_INSUFFICIENT_BUFFER));
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Result<std::string> ExecutablePath() {
  // Started through a symbolic link (as package managers install portable programs), the
  // module's path is the link's. The lock and the backups belong beside the program
  // itself, so the path is followed to the file it ends at.
  Result<std::wstring> started = modulePath();
  if (!started) return Fail(std::move(started.error()));
  // Where the final path cannot be had, the path as started is still the program's own
  // unless it was a link: wine, for one, gives no final path longer than MAX_PATH.
  std::expected<std::wstring, unsigned long> final_path = FinalPathOf(*started);
  if (!final_path) return WideToUtf8(*started);
  return WideToUtf8(*final_path);
}

std::optional<std::string> GetEnv(const std::string& name) {
  std::wstring wname = Utf8ToWide(name);
  std::vector<wchar_t> buf(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      // Zero is both "not set" and "set to the empty text"; only the error code tells.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small a buffer makes the call return the size needed, terminator included.
    if (n < buf.size()) return WideToUtf8(std::wstring_view(buf.data(), n));
    buf.resize(n + 1);
  }
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

// Sockets are kernel handles: the bounds are the handle table (millions) and the ephemeral
// ports (16,384 by default), far above what the names in flight hold.
std::optional<size_t> DescriptorLimit() { return std::nullopt; }

}  // namespace tavik
