// The add command, as far as its flags go: the resolution and the hosts-file update that
// follow the checks below are still to come.
#include <cstdint>

#include "base/flags.h"
#include "main/runners.h"

namespace tavik {

int runAdd(const std::vector<std::string>& args, Console& console) {
  std::string host;
  std::string server;
  int64_t timeout = 0;
  bool verbose = false;
  FlagSet flags("add", console.err);
  flags.StringVar(&host, "host", "", "Comma separated list of hostnames to add");
  flags.StringVar(&server, "server", "",
                  "Resolution mode: omit for smart default, local, gateway, or IP/IP:port");
  flags.Int64Var(&timeout, "timeout", 3, "Per-query DNS timeout in seconds");
  flags.BoolVar(&verbose, "verbose", false, "Emit per-stage resolution trace to stderr");

  if (Status parsed = flags.Parse(args); !parsed) {
    console.err.Write("Error: " + parsed.error().message() + "\n");
    return 1;
  }
  // A value of blanks passes here; it trims to an empty name later.
  if (host.empty()) {
    console.err.Write("Error: -host flag is required for the add command\n");
    return 1;
  }
  if (timeout <= 0) {
    console.err.Write("Error: -timeout must be a positive integer\n");
    return 1;
  }
  console.err.Write("Error: the add command is not built yet\n");
  return 1;
}

}  // namespace tavik
