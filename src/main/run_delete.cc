// The delete commands: "delete -host <names>" removes the managed lines of the named hosts,
// "delete all" empties the managed block. Neither does any DNS work.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/text.h"
#include "hostfile/filesystem.h"
#include "hostfile/hostfile.h"
#include "lockfile/lockfile.h"
#include "main/runners.h"
#include "platform/hosts_path.h"
#include "platform/process.h"

namespace tavik {
namespace {

void printError(Console& console, const std::string& message) {
  console.err.Write("Error: " + message + "\n");
}

// Releases the lock when the command's scope ends, which is after its last output line on
// every way out; the result of Release is of no use to anyone then.
class HeldLock {
 public:
  explicit HeldLock(std::unique_ptr<Lock> lock) : lock_(std::move(lock)) {}
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() {
    if (lock_) (void)lock_->Release();
  }

 private:
  std::unique_ptr<Lock> lock_;
};

// What both forms have in hand once the hosts file is found and the lock is taken.
struct Session {
  std::string hostsPath;
  std::string exeDir;
  std::unique_ptr<HeldLock> lock;
};

// Finds the hosts file and the program's directory and takes the lock there. On failure the
// error line is written and nothing is returned.
std::optional<Session> openSession(Console& console) {
  Result<std::string> hostsPath = GetHostsFilePath();
  if (!hostsPath) {
    printError(console, hostsPath.error().message());
    return std::nullopt;
  }
  Result<std::string> exePath = ExecutablePath();
  if (!exePath) {
    printError(console, "determining executable path: " + exePath.error().message());
    return std::nullopt;
  }
  std::string exeDir = DirName(*exePath);
  Result<std::unique_ptr<Lock>> lock = Acquire(exeDir);
  if (!lock) {
    printError(console, lock.error().message());
    return std::nullopt;
  }
  return Session{std::move(*hostsPath), std::move(exeDir),
                 std::make_unique<HeldLock>(std::move(*lock))};
}

int runDeleteAll(Console& console) {
  std::optional<Session> session = openSession(console);
  if (!session) return 1;

  OSFileSystem fs;
  Manager manager = NewManager(fs);
  Result<HostsFile> file = manager.Read(session->hostsPath);
  if (!file) {
    printError(console, file.error().message());
    return 1;
  }
  size_t removed = file->ManagedContent.size();
  file->ManagedContent.clear();
  // Written also when the block was already empty: a block of bare marker lines goes.
  if (Status written = manager.Write(*file, session->exeDir); !written) {
    printError(console, written.error().message());
    return 1;
  }
  if (removed > 0) {
    console.out.Write("Removed all managed entries (" + std::to_string(removed) +
                      " entries removed)\n");
  } else {
    console.out.Write("No managed entries found\n");
  }
  return 0;
}

}  // namespace

int runDelete(const std::vector<std::string>& args, Console& console) {
  // Only the first argument can choose the other form; no flag is parsed for it.
  if (!args.empty()) {
    std::string first = ToLower(args[0]);
    if (first == "all" || first == "a") return runDeleteAll(console);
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

  std::optional<Session> session = openSession(console);
  if (!session) return 1;

  OSFileSystem fs;
  Manager manager = NewManager(fs);
  Result<HostsFile> file = manager.Read(session->hostsPath);
  if (!file) {
    printError(console, file.error().message());
    return 1;
  }
  // Counted on the block as read: a line holding several of the names counts for each.
  std::vector<size_t> counts;
  for (const std::string& name : names) {
    size_t n = 0;
    for (const std::string& line : file->ManagedContent) {
      if (lineMatchesHostname(line, name)) ++n;
    }
    counts.push_back(n);
  }
  file->ManagedContent = RemoveByHostname(file->ManagedContent, names);
  if (Status written = manager.Write(*file, session->exeDir); !written) {
    printError(console, written.error().message());
    return 1;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (counts[i] > 0) {
      console.out.Write("Removed " + std::to_string(counts[i]) + " entries for " + names[i] + "\n");
    } else {
      console.out.Write("No managed entries found for " + names[i] + "\n");
    }
  }
  return 0;
}

}  // namespace tavik
