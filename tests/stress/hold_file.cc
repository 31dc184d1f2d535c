// A Windows helper for the wine fault tests: holds a file open the way an editor, scanner or
// backup agent does, so that replacing it fails, or sets and reports its read-only
// attribute.
//
//   hold_file hold <file> <dir> <ready> <ms>|gone
//       Opens <file> for reading, sharing read and write but not delete, which makes any
//       rename onto it fail. Then creates <ready>, waits until a ".tavik-tmp-*" file shows
//       up in <dir> (a write of the hosts file has reached its temporary file), keeps the
//       file open <ms> milliseconds longer, or with "gone" until no temporary file is left
//       (the write has given up), and closes it. Prints whether the temporary file was
//       still there at that moment, which shows that no rename got through while the file
//       was held. Exit status 0, or 3 when a wait took longer than two minutes.
//   hold_file rewrite <file> <dir> <ready> <text>
//       Creates <ready>, waits until a ".tavik-tmp-*" file shows up in <dir>, then rewrites
//       <file> in place with the bytes of the file <text>, as many Windows programs do:
//       opened as it exists, written from the start, its end set after the last byte. An
//       open refused by a sharing violation is tried again every millisecond. Prints
//       "refused <n>", the number of opens refused. Exit status 0, or 3 after two minutes.
//   hold_file readonly <file> on|off|query
//       Sets or clears the read-only attribute, or prints "read-only: yes" / "read-only: no".
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool tempFilePresent(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\.tavik-tmp-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

int hold(const std::wstring& file, const std::wstring& dir, const std::wstring& ready, int ms) {
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open the file: error %lu\n", GetLastError());
    return 2;
  }
  HANDLE readyFile = CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (readyFile == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot create the ready file: error %lu\n", GetLastError());
    return 2;
  }
  CloseHandle(readyFile);

  // Long limits: they only bound a hang, and a loaded machine may start a program slowly.
  ULONGLONG give_up = GetTickCount64() + 120000;
  while (!tempFilePresent(dir)) {
    if (GetTickCount64() > give_up) {
      CloseHandle(held);
      std::printf("no temporary file appeared\n");
      return 3;
    }
    Sleep(2);
  }
  if (ms >= 0) {
    Sleep(static_cast<DWORD>(ms));
  } else {
    give_up = GetTickCount64() + 120000;
    while (tempFilePresent(dir)) {
      if (GetTickCount64() > give_up) {
        CloseHandle(held);
        std::printf("the temporary file stayed\n");
        return 3;
      }
      Sleep(2);
    }
  }
  const bool still_there = tempFilePresent(dir);
  CloseHandle(held);
  std::printf("temporary file at release: %s\n", still_there ? "present" : "gone");
  return 0;
}

bool readAll(const std::wstring& path, std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(h);
  return true;
}

int rewrite(const std::wstring& file, const std::wstring& dir, const std::wstring& ready,
            const std::wstring& source) {
  std::string bytes;
  if (!readAll(source, bytes)) {
    std::fprintf(stderr, "hold_file: cannot read the text: error %lu\n", GetLastError());
    return 2;
  }
  HANDLE readyFile = CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (readyFile == INVALID_HANDLE_VALUE) return 2;
  CloseHandle(readyFile);
  ULONGLONG give_up = GetTickCount64() + 120000;
  while (!tempFilePresent(dir)) {
    if (GetTickCount64() > give_up) return 3;
    Sleep(1);
  }
  int refused = 0;
  HANDLE h;
  while ((h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_SHARING_VIOLATION) {
      std::fprintf(stderr, "hold_file: cannot open the file: error %lu\n", GetLastError());
      return 2;
    }
    if (GetTickCount64() > give_up) return 3;
    ++refused;
    Sleep(1);
  }
  DWORD written = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size() && SetEndOfFile(h);
  CloseHandle(h);
  if (!ok) {
    std::fprintf(stderr, "hold_file: cannot rewrite the file: error %lu\n", GetLastError());
    return 2;
  }
  std::printf("refused %d\n", refused);
  return 0;
}

int readOnly(const std::wstring& file, const std::wstring& what) {
  DWORD attrs = GetFileAttributesW(file.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "hold_file: cannot read the attributes: error %lu\n", GetLastError());
    return 2;
  }
  if (what == L"query") {
    std::printf("read-only: %s\n", (attrs & FILE_ATTRIBUTE_READONLY) != 0 ? "yes" : "no");
    return 0;
  }
  DWORD wanted = what == L"on" ? attrs | FILE_ATTRIBUTE_READONLY
                               : attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(file.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted)) {
    std::fprintf(stderr, "hold_file: cannot set the attributes: error %lu\n", GetLastError());
    return 2;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"hold" && argc == 6) {
    const std::wstring ms = argv[5];
    return hold(argv[2], argv[3], argv[4], ms == L"gone" ? -1 : _wtoi(ms.c_str()));
  }
  if (mode == L"rewrite" && argc == 6) return rewrite(argv[2], argv[3], argv[4], argv[5]);
  if (mode == L"readonly" && argc == 4) return readOnly(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: hold_file hold <file> <dir> <ready> <ms>|gone\n"
               "       hold_file rewrite <file> <dir> <ready> <text>\n"
               "       hold_file readonly <file> on|off|query\n");
  return 2;
}
