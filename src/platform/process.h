// Facts about the running process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"

namespace tavik {

// The full path of the running executable, as UTF-8.
Result<std::string> ExecutablePath();
// An environment variable as UTF-8; nullopt when it is not set (empty when set but empty).
// On Windows names match without regard to case.
std::optional<std::string> GetEnv(const std::string& name);
int ProcessId();
// How many descriptors the process may hold open at once (sockets among them); nothing when
// the system sets no such limit, as on Windows, or when it cannot be read.
std::optional<size_t> DescriptorLimit();

}  // namespace tavik
