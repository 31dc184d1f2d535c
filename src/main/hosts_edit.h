// The road that every command which changes the hosts file takes, from finding the file
// to releasing the instance lock, with the command's own edit and report plugged in.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "hostfile/hostfile.h"
#include "lockfile/lockfile.h"
#include "platform/console.h"

namespace tavik {

// Writes "Error: <message>" as one line on standard error.
void printError(Console& console, const std::string& message);

using PathSource = std::function<Result<std::string>()>;
using LockSource = std::function<Result<std::unique_ptr<Lock>>(const std::string& dir,
                                                               const std::string& hostsPath)>;

// The links to the system of a command that edits the hosts file, replaceable so that tests
// can run the whole command on a scratch installation.
struct HostsEnvironment {
  PathSource hostsFilePath;
  PathSource executablePath;
  // The instance lock in the program's directory, with the machine-wide lock of the hosts
  // file.
  LockSource acquireLock;
  // The file system that holds the hosts file and its backup; none: the system's.
  FileSystem* fileSystem = nullptr;
};

// How many times an edit is done from the start when another program keeps changing the
// hosts file under it.
inline constexpr int kEditAttempts = 3;

// The system's own: GetHostsFilePath, ExecutablePath and Acquire.
HostsEnvironment SystemHostsEnvironment();

// Finds the hosts file and the directory of the running executable, takes the lock in that
// directory (and the hosts file's machine-wide lock with it), reads the file, lets `edit`
// change it, writes it back with its backup in the same directory and then lets `report`
// write the command's lines; when another program changed the file meanwhile, reads, edits
// and writes it again, up to kEditAttempts times. A failing step writes its one "Error: "
// line and gives 1, and the steps after it do not run; otherwise the result is `report`'s.
// Once taken, the lock is released after the last line, on every way out.
int editHostsFile(Console& console, const HostsEnvironment& env,
                  const std::function<void(HostsFile&)>& edit, const std::function<int()>& report);

}  // namespace tavik
