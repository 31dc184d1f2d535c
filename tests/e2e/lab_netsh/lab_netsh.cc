// A stand-in for the system's netsh.exe for runs of tavik.exe inside the DNS laboratory: it
// describes a machine whose default route goes through the lab's gateway and whose
// interface uses the lab's resolvers, with CR LF line ends like the real program.
//
// LAB_NETSH_DNS lists the DNS servers, separated by blanks (the lab's unbound when unset);
// LAB_GATEWAY names the gateway (the lab's when unset).
#include <windows.h>

#include <string>

namespace {

const char kInterface[] = "Lab Ethernet";

std::string Env(const char* name, const char* fallback) {
  char buf[512];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string(fallback);
}

void Write(const std::string& text) {
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  for (size_t done = 0; done < crlf.size();) {
    DWORD wrote = 0;
    if (!WriteFile(out, crlf.data() + done, static_cast<DWORD>(crlf.size() - done), &wrote,
                   nullptr) ||
        wrote == 0) {
      ExitProcess(99);
    }
    done += wrote;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string command;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command += ' ';
    command += argv[i];
  }
  if (command == "interface ipv4 show route") {
    Write("\n"
          "Publish  Type      Met  Prefix                    Idx  Gateway/Interface Name\n"
          "-------  --------  ---  ------------------------  ---  ------------------------\n"
          "No       Manual    0    0.0.0.0/0                   7  " +
          Env("LAB_GATEWAY", "10.53.0.1") +
          "\n"
          "No       System    256  127.0.0.0/8                 1  Loopback Pseudo-Interface 1\n"
          "No       System    256  10.53.0.0/24                7  " +
          kInterface + "\n\n");
    return 0;
  }
  if (command == "interface ipv4 show interfaces") {
    Write(std::string("\n"
                      "Idx     Met         MTU          State                Name\n"
                      "---  ----------  ----------  ------------  ---------------------------\n"
                      "  1          75  4294967295  connected     Loopback Pseudo-Interface 1\n"
                      "  7          25        1500  connected     ") +
          kInterface + "\n\n");
    return 0;
  }
  if (command == std::string("interface ipv4 show dnsservers name=") + kInterface) {
    std::string servers = Env("LAB_NETSH_DNS", "127.53.0.1");
    Write(std::string("\nConfiguration for interface \"") + kInterface + "\"\n");
    std::string label = "    Statically Configured DNS Servers:    ";
    size_t start = 0;
    while (start < servers.size()) {
      size_t end = servers.find(' ', start);
      if (end == std::string::npos) end = servers.size();
      if (end > start) {
        Write(label + servers.substr(start, end - start) + "\n");
        label = std::string(label.size(), ' ');
      }
      start = end + 1;
    }
    Write("    Register with which suffix:           Primary only\n\n");
    return 0;
  }
  Write("The following command was not found: " + command + ".\n");
  return 1;
}
