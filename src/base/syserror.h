// Errors from the operating system, worded "<op> <subject>: <reason>" with the system's
// reason text, and with a kind derived from the error code.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tavik {

// errno values (POSIX) or GetLastError/WSAGetLastError codes (Windows).
ErrorKind KindOfSystemCode(unsigned long code);
// The system's own text for the code (strerror, or FormatMessageW on Windows), without a
// trailing period-less newline.
std::string SystemMessage(unsigned long code);
// "<op> <subject>: <system message>", e.g. "open /etc/hosts: No such file or directory".
// An empty subject gives "<op>: <system message>".
Error SystemError(std::string_view op, std::string_view subject, unsigned long code);
// The calling thread's last error code (errno, or GetLastError on Windows).
unsigned long LastSystemCode();

#ifdef _WIN32
// UTF-8 and UTF-16 conversions for the wide Windows APIs. Invalid input is converted with
// replacement characters rather than failing.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);
#endif

}  // namespace tavik
