/*
 * Supplies the Windows side of the system-error helpers: SystemError sorts a code into a kind and
 * fetches its text through these functions, and the text passes from UTF-16 to UTF-8 on the way.
 * LastSystemCode has to run straight after the failing call, because a later API call may
 * overwrite the thread's value.
 */
#include <windows.h>
#include <winsock2.h>

#include "base/syserror.h"

namespace tavik {

ErrorKind KindOfSystemCode(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ErrorKind::kNotExist;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::kExist;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    // A file held open elsewhere without sharing is reported as kPermission, not kBusy.
    case ERROR_SHARING_VIOLATION:
      return ErrorKind::kPermission;
    case WAIT_TIMEOUT:
    case WSAETIMEDOUT:
      return ErrorKind::kTimeout;
    default:
      return ErrorKind::kOther;
  }
}

std::wstring Utf8ToWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures. Given an explicit length, it counts no terminator, so the string
  // gets exactly the converted size.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string SystemMessage(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer, so LocalFree
  // must release it. Ignoring inserts matters because no arguments are passed for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n > 0 && buffer != nullptr) text.assign(buffer, n);
  if (buffer != nullptr) LocalFree(buffer);
  // System messages usually end in CR LF, which would break a one-line error.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "Windows error " + std::to_string(code);
  return WideToUtf8(text);
}

unsigned long LastSystemCode() { return GetLastError(); }

}  // namespace tavik
