// A stand-in for the system's netsh.exe, built as netsh.exe for the Windows tests that run a
// real child process. It answers the three commands tavik sends with recorded output for
// one machine, written like the real program writes it: CR LF line ends, in the code page of
// its console. The DNS servers command echoes the interface name it received, and lists the
// servers only when that name arrived intact.
//
// FAKE_NETSH_MODE changes the behaviour:
//   argv      print each argument on its own line, nothing else
//   exit=N    print a line and end with exit status N
//   flood     print 4 MiB of filler lines before the answer
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// The default-route interface of the recorded machine: blanks and letters outside ASCII
// that the common OEM code pages (437, 850) hold.
const wchar_t kInterface[] = L"WLAN \u00dcberall Caf\u00e9";

const wchar_t kRoutes[] =
    L"\n"
    L"Publish  Type      Met  Prefix                    Idx  Gateway/Interface Name\n"
    L"-------  --------  ---  ------------------------  ---  ------------------------\n"
    L"No       Manual    35   0.0.0.0/0                  12  192.168.1.1\n"
    L"No       Manual    0    0.0.0.0/0                  21  192.168.50.1\n"
    L"No       System    256  127.0.0.0/8                 1  Loopback Pseudo-Interface 1\n"
    L"No       System    256  192.168.50.0/24            21  WLAN \u00dcberall Caf\u00e9\n"
    L"\n";

const wchar_t kInterfaces[] =
    L"\n"
    L"Idx     Met         MTU          State                Name\n"
    L"---  ----------  ----------  ------------  ---------------------------\n"
    L"  1          75  4294967295  connected     Loopback Pseudo-Interface 1\n"
    L" 12          25        1500  connected     Ethernet\n"
    L" 21          35        1500  connected     WLAN  \u00dcberall   Caf\u00e9\n"
    L"\n";

const wchar_t kServers[] =
    L"    DNS servers configured through DHCP:  192.168.50.1\n"
    L"                                          192.168.50.2\n"
    L"    Register with which suffix:           Primary only\n"
    L"\n";

// Like the real program: the console's output code page, or the OEM one without console.
void Write(const std::wstring& text) {
  std::wstring crlf;
  for (wchar_t c : text) {
    if (c == L'\n') crlf += L'\r';
    crlf += c;
  }
  UINT codePage = GetConsoleOutputCP();
  if (codePage == 0) codePage = GetOEMCP();
  const int size = WideCharToMultiByte(codePage, 0, crlf.data(), static_cast<int>(crlf.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(codePage, 0, crlf.data(), static_cast<int>(crlf.size()), bytes.data(), size,
                      nullptr, nullptr);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  for (size_t done = 0; done < bytes.size();) {
    DWORD wrote = 0;
    if (!WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote,
                   nullptr) ||
        wrote == 0) {
      ExitProcess(99);
    }
    done += wrote;
  }
}

std::wstring Mode() {
  wchar_t buf[64];
  DWORD n = GetEnvironmentVariableW(L"FAKE_NETSH_MODE", buf, 64);
  return n > 0 && n < 64 ? std::wstring(buf, n) : std::wstring();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = Mode();
  if (mode == L"argv") {
    for (int i = 1; i < argc; ++i) Write(std::wstring(argv[i]) + L"\n");
    return 0;
  }
  if (mode.starts_with(L"exit=")) {
    Write(L"The following command was not found: interface ipv4 show route.\n");
    return _wtoi(mode.c_str() + 5);
  }
  if (mode == L"flood") {
    // One write, far beyond what a pipe buffers: it completes only while the reader reads.
    std::wstring filler;
    filler.reserve(32768 * 128);
    for (int i = 0; i < 32768; ++i) filler.append(127, L'.').append(1, L'\n');
    Write(filler);
  }

  std::wstring command;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command += L' ';
    command += argv[i];
  }
  if (command == L"interface ipv4 show route") {
    Write(kRoutes);
    return 0;
  }
  if (command == L"interface ipv4 show interfaces") {
    Write(kInterfaces);
    return 0;
  }
  const std::wstring dnsPrefix = L"interface ipv4 show dnsservers ";
  if (argc == 6 && command.starts_with(dnsPrefix) && std::wstring(argv[5]).starts_with(L"name=")) {
    const std::wstring name = argv[5] + 5;
    Write(L"\nConfiguration for interface \"" + name + L"\"\n");
    if (name == kInterface) Write(kServers);
    return 0;
  }
  Write(L"The following command was not found: " + command + L".\n");
  return 1;
}
