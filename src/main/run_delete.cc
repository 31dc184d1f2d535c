// The delete commands: "delete -host <names>" removes the managed lines of the named hosts,
// "delete all" empties the managed block. Neither does any DNS work.
#include "main/run_delete.h"

#include <string>
#include <vector>

#include "base/flags.h"
#include "base/text.h"
#include "hostfile/hostfile.h"
#include "main/runners.h"

namespace tavik {
namespace {

int runDeleteAll(Console& console, const HostsEnvironment& env) {
  size_t removed = 0;
  return editHostsFile(
      console, env,
      [&](HostsFile& file) {
        removed = file.ManagedContent.size();
        // Written also when the block was already empty: a block of bare marker lines goes.
        file.ManagedContent.clear();
      },
      [&] {
        if (removed > 0) {
          console.out.Write("Removed all managed entries (" + std::to_string(removed) +
                            " entries removed)\n");
        } else {
          console.out.Write("No managed entries found\n");
        }
        return 0;
      });
}

}  // namespace

int runDelete(const std::vector<std::string>& args, Console& console) {
  return runDeleteWith(args, console, SystemHostsEnvironment());
}

int runDeleteWith(const std::vector<std::string>& args, Console& console,
                  const HostsEnvironment& env) {
  // Only the first argument can choose the other form; no flag is parsed for it.
  if (!args.empty()) {
    std::string first = ToLower(args[0]);
    if (first == "all" || first == "a") return runDeleteAll(console, env);
  }

  FlagSet flags("delete", console.err);
  std::string host;
  flags.StringVar(&host, "host", "", "Comma separated list of hostnames to delete");
  if (Status parsed = flags.Parse(args); !parsed) {
    printError(console, parsed.error().message());
    return 1;
  }
  if (host.empty()) {
    printError(console, "-host flag is required for the delete command");
    return 1;
  }
  std::vector<std::string> names;
  for (const std::string& part : Split(host, ",")) names.emplace_back(TrimSpace(part));

  std::vector<size_t> counts;
  return editHostsFile(
      console, env,
      [&](HostsFile& file) {
        // Counted on the block as read: a line holding several of the names counts for each.
        counts = CountMatchesByHostname(file.ManagedContent, names);
        file.ManagedContent = RemoveByHostname(file.ManagedContent, names);
      },
      [&] {
        for (size_t i = 0; i < names.size(); ++i) {
          if (counts[i] > 0) {
            console.out.Write("Removed " + std::to_string(counts[i]) + " entries for " + names[i] +
                              "\n");
          } else {
            console.out.Write("No managed entries found for " + names[i] + "\n");
          }
        }
        return 0;
      });
}

}  // namespace tavik
