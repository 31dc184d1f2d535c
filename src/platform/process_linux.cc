#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/syserror.h"
#include "platform/process.h"

namespace tavik {

Result<std::string> ExecutablePath() {
  // readlink does not say how long the target is: grow the buffer until the result fits
  // with room to spare, which proves it was not cut short.
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Fail(SystemError("readlink", "/proc/self/exe", LastSystemCode()));
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int ProcessId() { return static_cast<int>(::getpid()); }

std::optional<size_t> DescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace tavik
