// The road that every command which changes the hosts file takes, from finding the file
// to releasing the instance lock, with the command's own edit and report plugged in.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/sink.h"
#include "hostfile/hostfile.h"

namespace tavik {

// Writes "Error: <message>" as one line on standard error.
void printError(Console& console, const std::string& message);

using PathSource = std::function<Result<std::string>()>;

// Finds the hosts file (`hostsFilePath`) and the directory of the running executable
// (`executablePath`), takes the lock in that directory, reads the file, lets `edit` change
// it, writes it back with its backup in the same directory and then lets `report` write
// the command's lines. A failing step writes its one "Error: " line and gives 1, and the
// steps after it do not run; otherwise the result is `report`'s. Once taken, the lock is
// released after the last line, on every way out.
int editHostsFile(Console& console, const PathSource& hostsFilePath,
                  const PathSource& executablePath, const std::function<void(HostsFile&)>& edit,
                  const std::function<int()>& report);

}  // namespace tavik
