#include <windows.h>

#include <vector>

#include "base/syserror.h"
#include "platform/process.h"

namespace tavik {

Result<std::string> ExecutablePath() {
  // GetModuleFileNameW truncates silently (returning the buffer size) when the path does
  // not fit, so the buffer grows until a shorter result proves the path is whole. Paths
  // beyond MAX_PATH are possible with the long-path prefix.
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(SystemError("GetModuleFileName", "", LastSystemCode()));
    if (n < buf.size() && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      return WideToUtf8(std::wstring_view(buf.data(), n));
    }
    if (buf.size() >= 32768 * 2) {
      return Fail(SystemError("GetModuleFileName", "", ERROR_INSUFFICIENT_BUFFER));
    }
    buf.resize(buf.size() * 2);
  }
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
