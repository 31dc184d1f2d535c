#include "platform/hosts_path.h"

namespace tavik {

std::string WindowsHostsPath(const std::optional<std::string>& systemRoot) {
  // Plain concatenation: a trailing backslash in the variable is kept as a doubled one, and
  // an empty value gives a path from the root of the current drive.
  if (systemRoot.has_value()) return *systemRoot + "\\System32\\drivers\\etc\\hosts";
  return "C:\\Windows\\System32\\drivers\\etc\\hosts";
}

}  // namespace tavik
