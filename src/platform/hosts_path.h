// Where the system hosts file is, checked to exist before any other work on it starts.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace tavik {

// The hosts file of this machine: %SystemRoot%\System32\drivers\etc\hosts on Windows,
// /etc/hosts on Linux. Fails with "file does not exist: <path>" or
// "accessing hosts file: <cause>".
Result<std::string> GetHostsFilePath();

// The Windows path rule alone, for a SystemRoot value or its absence. Pure, every platform.
std::string WindowsHostsPath(const std::optional<std::string>& systemRoot);

// Checks that `path` exists (following links) with the two messages above.
Result<std::string> CheckHostsFile(const std::string& path);

}  // namespace tavik
