#include "platform/network_windows.h"

#include <windows.h>

#include <utility>

#include "base/syserror.h"

namespace tavik {
namespace {

// Closes a kernel handle on every way out.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return h_; }
  HANDLE* out() {
    reset();
    return &h_;
  }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The cause of a failure to find or start the program: the system's own text, with the
// kind of its code (a missing program stays recognisable as "does not exist").
Error StartError(DWORD code) { return Error(SystemMessage(code), KindOfSystemCode(code)); }

bool IsAbsoluteDirectory(std::wstring_view dir) {
  if (dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/')) return true;
  return dir.starts_with(L"\\\\") || dir.starts_with(L"//");
}

// Only the directories of PATH are searched, in order. CreateProcessW with a bare name
// would look in the directory of tavik.exe and in the current directory first; tavik runs
// elevated to edit the hosts file, often from a downloads folder, and a netsh.exe planted
// there must not run. The system's netsh lives in System32, which PATH holds.
Result<std::wstring> FindOnSearchPath(std::wstring_view file) {
  std::wstring path(32767, L'\0');
  DWORD n = GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
  path.resize(n < path.size() ? n : 0);
  for (const std::wstring& candidate : SearchPathCandidates(path, file)) {
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return candidate;
    }
  }
  return Fail(StartError(ERROR_FILE_NOT_FOUND));
}

// netsh writes in the code page of its console. It is started without a window, which
// gives it a console of its own, and a new console starts in the system's OEM code page
// (the parent console's code page, say after "chcp 65001", does not carry over).
std::string DecodeConsoleOutput(const std::string& bytes) {
  if (bytes.empty()) return bytes;
  const UINT codePage = GetOEMCP();
  const int size = static_cast<int>(bytes.size());
  const int wideSize = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (wideSize <= 0) return bytes;
  std::wstring wide(static_cast<size_t>(wideSize), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), wideSize);
  return WideToUtf8(wide);
}

}  // namespace

std::wstring QuoteWindowsArgument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there 2n+1 of them give n and a literal quote.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    out += c;
    backslashes = 0;
  }
  // Before the closing quote, 2n give n.
  out.append(2 * backslashes, L'\\');
  out += L'"';
  return out;
}

std::wstring BuildCommandLine(const std::vector<std::wstring>& argv) {
  std::wstring line;
  for (const std::wstring& arg : argv) {
    if (!line.empty()) line += L' ';
    line += QuoteWindowsArgument(arg);
  }
  return line;
}

std::vector<std::wstring> SearchPathCandidates(std::wstring_view pathValue,
                                               std::wstring_view file) {
  std::vector<std::wstring> candidates;
  while (true) {
    const size_t semicolon = pathValue.find(L';');
    std::wstring dir;
    for (wchar_t c : pathValue.substr(0, semicolon)) {
      if (c != L'"') dir += c;
    }
    if (!dir.empty() && IsAbsoluteDirectory(dir)) {
      if (!dir.ends_with(L'\\') && !dir.ends_with(L'/')) dir += L'\\';
      candidates.push_back(dir + std::wstring(file));
    }
    if (semicolon == std::wstring_view::npos) break;
    pathValue.remove_prefix(semicolon + 1);
  }
  return candidates;
}

Result<std::string> RunNetsh(const std::vector<std::string>& args) {
  Result<std::wstring> program = FindOnSearchPath(L"netsh.exe");
  if (!program) return Fail(std::move(program.error()));
  std::vector<std::wstring> argv = {*program};
  for (const std::string& arg : args) argv.push_back(Utf8ToWide(arg));
  std::wstring commandLine = BuildCommandLine(argv);

  // Standard output goes into a pipe; standard input and error are the null device, so
  // that nothing the child writes there reaches tavik's own output.
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  OwnedHandle readEnd, writeEnd;
  if (!CreatePipe(readEnd.out(), writeEnd.out(), &inheritable, 0)) {
    return Fail(StartError(GetLastError()));
  }
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  OwnedHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                              nullptr));
  if (nul.get() == nullptr) return Fail(StartError(GetLastError()));

  // Only these two handles are handed down, even if another thread has made some other
  // handle inheritable at this moment; a stray copy of the pipe's write end in another
  // process would keep the read below from ever seeing the end of the output.
  HANDLE inherited[] = {writeEnd.get(), nul.get()};
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<char> listBuffer(listSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &listSize)) {
    return Fail(StartError(GetLastError()));
  }
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } listGuard{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    return Fail(StartError(GetLastError()));
  }

  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = writeEnd.get();
  startup.StartupInfo.hStdError = nul.get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &process)) {
    return Fail(StartError(GetLastError()));
  }
  OwnedHandle processHandle(process.hProcess);
  CloseHandle(process.hThread);
  // The child holds its own copies now; ours must go, or the pipe never reports its end.
  writeEnd.reset();
  nul.reset();

  // The output is read to its end before waiting, so a child that writes more than the
  // pipe holds never blocks on a full pipe while we wait for it to exit.
  std::string output;
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(readEnd.get(), buffer, sizeof buffer, &got, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE) break;
      return Fail(SystemError("reading output of", "netsh", code));
    }
    if (got == 0) break;
    output.append(buffer, got);
  }
  DWORD exitCode = 0;
  if (WaitForSingleObject(processHandle.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(processHandle.get(), &exitCode)) {
    return Fail(SystemError("waiting for", "netsh", GetLastError()));
  }
  if (exitCode != 0) return Fail("exit status " + std::to_string(exitCode));
  return DecodeConsoleOutput(output);
}

}  // namespace tavik
