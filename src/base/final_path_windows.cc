#include "base/final_path_windows.h"

#include <windows.h>

#include <vector>

namespace tavik {
namespace {

bool isLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

}  // namespace

std::expected<std::wstring, unsigned long> FinalPathOf(const std::wstring& path) {
  // No access rights are asked for: the handle only names the file. Backup semantics let
  // it open whatever the file's own rights say, directories too.
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(GetLastError());
  std::vector<wchar_t> buf(MAX_PATH);
  std::expected<std::wstring, unsigned long> out;
  for (;;) {
    // Too small a buffer makes the call return the size needed, terminator included.
    DWORD n = GetFinalPathNameByHandleW(file, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      out = std::unexpected(GetLastError());
      break;
    }
    if (n < buf.size()) {
      out = WithoutLongPathPrefix(std::wstring_view(buf.data(), n));
      break;
    }
    buf.resize(n + 1);
  }
  CloseHandle(file);
  return out;
}

std::wstring WithoutLongPathPrefix(std::wstring_view path) {
  constexpr std::wstring_view kPrefix = L"\\\\?\\";
  constexpr std::wstring_view kUnc = L"UNC\\";
  if (!path.starts_with(kPrefix)) return std::wstring(path);
  std::wstring_view rest = path.substr(kPrefix.size());
  if (rest.size() >= 2 && isLetter(rest[0]) && rest[1] == L':') return std::wstring(rest);
  if (rest.size() > kUnc.size() && rest.substr(0, kUnc.size()) == kUnc) {
    return L"\\\\" + std::wstring(rest.substr(kUnc.size()));
  }
  return std::wstring(path);
}

}  // namespace tavik
