// Parsers for the Linux kernel's IPv4 route table (/proc/net/route) and the resolver
// configuration (/etc/resolv.conf).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavik {

struct LinuxDefaultRoute {
  std::string Interface;
  std::string Gateway;  // dotted IPv4
};

// Among the rows with destination and mask 0 whose flags hold both "up" and "gateway", the
// one with the lowest metric (the first of equal ones). "no default IPv4 route found".
Result<LinuxDefaultRoute> ParseProcNetRoute(std::string_view table);

// The IPv4 addresses of the nameserver lines in order, duplicates kept. Lines are read as
// the system resolver reads them: the keyword starts the line and is followed by a blank or
// tab, the address ends at white space, '#' or ';'. IPv6 servers and invalid addresses are
// skipped, and so are comment lines.
std::vector<std::string> ParseResolvConf(std::string_view text);

}  // namespace tavik
