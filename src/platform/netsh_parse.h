// Parsers for the text that netsh prints for the route table, the interface table and an
// interface's DNS servers. They rely on field positions, on the route prefix text and on two
// patterns, never on column titles or labels, so localized output parses the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavik {

struct DefaultRoute {
  int64_t Index = 0;  // interface index of the route
  std::string Gateway;
};

// The default route with the lowest metric (the first of equal ones) among the rows that
// hold "0.0.0.0/0", a numeric metric (3rd field) and index (5th field) and a gateway
// address in the later fields. "no default IPv4 route found" when there is none or the
// row taken has index 0.
Result<DefaultRoute> ParseDefaultRoute(std::string_view output);

// The name (5th and later fields, joined by single blanks) of the interface whose first
// field is `index`; the first two lines are titles. "interface index %d not found".
Result<std::string> ParseInterfaceName(std::string_view output, int64_t index);

// The valid IPv4 addresses of the server lines, in output order, duplicates kept.
std::vector<std::string> ParseDNSServers(std::string_view output);

}  // namespace tavik
