// The Linux port's parsers of /proc/net/route and /etc/resolv.conf, both fed the same text.
//
// Properties: the default route names a non-empty interface without white space and a
// valid dotted-decimal gateway, or is reported missing with its one text; every name
// server is a valid dotted-decimal IPv4 address that stands in the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/linux_net_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavik;
  using namespace tavik::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto route = ParseProcNetRoute(text);
  if (route) {
    Check(
        !route->Interface.empty() && route->Interface.find_first_of(" \t\r\n") == std::string::npos,
        "the route's interface is one field", route->Interface);
    Check(IsDottedQuad(route->Gateway), "the gateway is a valid IPv4 address", route->Gateway);
  } else {
    Check(route.error().message() == "no default IPv4 route found",
          "a missing route is reported as such", route.error().message());
  }

  for (const std::string& server : ParseResolvConf(text)) {
    Check(IsDottedQuad(server) && text.find(server) != std::string_view::npos,
          "every name server is a valid IPv4 address from the text", server);
  }
  return 0;
}
