// The add command: resolves every name of the -host list, then, under the instance lock,
// replaces the managed lines of the resolved names with their new addresses.
#include "main/run_add.h"

#include <cstdint>
#include <map>
#include <optional>

#include "base/flags.h"
#include "base/numbers.h"
#include "base/text.h"
#include "hostfile/hostfile.h"
#include "main/hosts_edit.h"
#include "main/runners.h"
#include "platform/process.h"
#include "resolver/batch.h"
#include "resolver/modes.h"
#include "resolver/parse.h"

namespace tavik {
namespace {

void printWarnings(Console& console, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) console.err.Write(warning + "\n");
}

bool isControl(char32_t rune) { return rune < 0x20 || (rune >= 0x7F && rune <= 0x9F); }

// The hosts-file half: steps from locating the file to the report. Returns the status.
int writeEntries(const std::vector<std::string>& names, const std::vector<DNSEntry>& entries,
                 const std::vector<std::string>& warnings, Console& console,
                 const AddEnvironment& env) {
  return editHostsFile(
      console, env,
      [&](HostsFile& file) { file.ManagedContent = AddEntries(file.ManagedContent, entries); },
      [&] {
        // Counted after the write, by exact name: a name given twice reports the sum, twice.
        std::map<std::string, size_t> counts;
        for (const DNSEntry& entry : entries) ++counts[entry.Hostname];
        for (const std::string& name : names) {
          auto it = counts.find(name);
          if (it == counts.end()) continue;
          console.out.Write("Added " + std::to_string(it->second) + " entries for " + name + "\n");
        }
        printWarnings(console, warnings);
        return warnings.empty() ? 0 : 1;
      });
}

// One name's trace, held until every name before it has written its own.
class HeldTrace final : public TextSink {
 public:
  void Write(std::string_view utf8) override { text.append(utf8); }
  std::string text;
};

struct NameOutcome {
  std::string fault;  // why the name was refused before any query, or empty
  HeldTrace trace;
  std::optional<Result<std::vector<std::string>>> ips;
};

size_t namesInFlight(const std::vector<std::string>& names, const std::string& mode,
                     const AddEnvironment& env) {
  if (env.namesInFlight > 0) return env.namesInFlight;
  return NamesInFlight(names, mode, DescriptorLimit());
}

// Resolves the names side by side and gathers, in list order, their traces (written to
// standard error when `verbose`), entries and warnings: just as one after another would.
void resolveNames(const std::vector<std::string>& names, const ServerFlag& mode,
                  std::chrono::nanoseconds perQuery, bool verbose, Console& console,
                  const AddEnvironment& env, std::vector<DNSEntry>& entries,
                  std::vector<std::string>& warnings) {
  std::unique_ptr<NetworkDiscoverer> discoverer = env.newDiscoverer();
  std::vector<NameOutcome> outcomes(names.size());
  // Such a name would break the hosts file's lines, forge a marker line or write a line
  // that maps nothing: it is never resolved.
  for (size_t i = 0; i < names.size(); ++i) outcomes[i].fault = hostnameFault(names[i]);

  auto work = [&](size_t i) {
    NameOutcome& outcome = outcomes[i];
    if (!outcome.fault.empty()) return;
    DiscardSink discard;
    TextSink& trace = verbose ? static_cast<TextSink&>(outcome.trace) : discard;
    outcome.ips = env.resolve(names[i], mode.mode, mode.server, perQuery, *discoverer, trace);
  };
  auto deliver = [&](size_t i) {
    NameOutcome& outcome = outcomes[i];
    const std::string& name = names[i];
    // The warning shows a refused name quoted, so that it stays one line.
    if (!outcome.fault.empty()) {
      warnings.push_back("Warning: failed to resolve " + Quote(name) + ": " + outcome.fault);
      return;
    }
    if (!outcome.trace.text.empty()) console.err.Write(outcome.trace.text);
    Result<std::vector<std::string>>& ips = *outcome.ips;
    if (!ips) {
      warnings.push_back("Warning: failed to resolve " + name + ": " + ips.error().message());
      return;
    }
    for (std::string& ip : *ips) entries.push_back(DNSEntry{std::move(ip), name});
  };
  RunInOrder(names.size(), namesInFlight(names, mode.mode, env), work, deliver);
}

}  // namespace

std::string hostnameFault(std::string_view hostname) {
  // An empty name would be written as an address line without a name, which no delete can
  // ever match; a server that answers for the root would make one.
  if (hostname.empty()) return "host name is empty";
  for (size_t i = 0; i < hostname.size();) {
    const DecodedRune d = DecodeRune(hostname.substr(i));
    if (d.valid && isControl(d.rune)) return "host name contains a control character";
    if (d.valid && IsSpace(d.rune)) return "host name contains white space";
    // Everything from "#" on is a comment in the hosts file: the line would map no name.
    if (d.valid && d.rune == '#') return "host name contains \"#\"";
    i += d.size;
  }
  return "";
}

AddEnvironment SystemAddEnvironment() {
  AddEnvironment env;
  static_cast<HostsEnvironment&>(env) = SystemHostsEnvironment();
  env.newDiscoverer = [] { return NewNetworkDiscoverer(); };
  env.resolve = [](const std::string& hostname, const std::string& mode, const std::string& server,
                   std::chrono::nanoseconds timeout, NetworkDiscoverer& discoverer,
                   TextSink& trace) {
    return Resolve(hostname, mode, server, timeout, discoverer, trace);
  };
  if (std::optional<std::string> value = GetEnv(kNamesInFlightVariable)) {
    auto count = ParseInt64(*value, 10);
    if (count && *count > 0) env.namesInFlight = static_cast<size_t>(*count);
  }
  return env;
}

int runAdd(const std::vector<std::string>& args, Console& console) {
  return runAddWith(args, console, SystemAddEnvironment());
}

int runAddWith(const std::vector<std::string>& args, Console& console, const AddEnvironment& env) {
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
    printError(console, parsed.error().message());
    return 1;
  }
  // A value of blanks passes here; it trims to an empty name later.
  if (host.empty()) {
    printError(console, "-host flag is required for the add command");
    return 1;
  }
  if (timeout <= 0) {
    printError(console, "-timeout must be a positive integer");
    return 1;
  }
  // Longer timeouts would overflow the count of nanoseconds: refused rather than cut, so
  // that no value means something other than what was typed.
  if (timeout > kMaxTimeoutSeconds) {
    printError(console,
               "-timeout must be at most " + std::to_string(kMaxTimeoutSeconds) + " seconds");
    return 1;
  }
  Result<ServerFlag> mode = ParseServerFlag(server);
  if (!mode) {
    printError(console, mode.error().message());
    return 1;
  }

  std::vector<std::string> names;
  for (const std::string& part : Split(host, ",")) names.emplace_back(TrimSpace(part));

  std::vector<DNSEntry> entries;
  std::vector<std::string> warnings;
  resolveNames(names, *mode, std::chrono::nanoseconds(timeout * 1'000'000'000), verbose, console,
               env, entries, warnings);

  if (entries.empty() && !warnings.empty()) {
    printWarnings(console, warnings);
    return 1;
  }
  return writeEntries(names, entries, warnings, console, env);
}

}  // namespace tavik
