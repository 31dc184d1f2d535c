/*
 * Finds the default gateway, its interface and the DNS servers by reading two text files and
 * handing their contents to the parsers. The route table comes first, because the error for the
 * second file names the interface found in it. Either step can end the discovery with an error
 * that says which one failed.
 */
#include "platform/discoverer_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/syserror.h"
#include "base/text.h"
#include "platform/linux_net_parse.h"

namespace tavik {
namespace {

// The whole file; the cause of a failure is the system's reason, with its kind.
Result<std::string> ReadWholeFile(const std::string& path) {
  auto failure = [&](int code) {
    return FailWrap("reading " + path, Error(SystemMessage(static_cast<unsigned long>(code)),
                                             KindOfSystemCode(static_cast<unsigned long>(code))));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  // Files under /proc report size 0, so read until the end rather than by size.
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before the close, which may itself change errno.
      const int code = errno;
      ::close(fd);
      return failure(code);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

LinuxNetworkDiscoverer::LinuxNetworkDiscoverer(std::string routeTablePath,
                                               std::string resolvConfPath)
    : routeTablePath_(std::move(routeTablePath)), resolvConfPath_(std::move(resolvConfPath)) {}

// The result carries the info beside the error: empty when the route fails, with gateway and
// interface already set when only the DNS servers cannot be read.
DiscoverResult LinuxNetworkDiscoverer::Discover() {
  NetworkInfo info;
  Result<std::string> table = ReadWholeFile(routeTablePath_);
  // A failed read becomes a failed route, so one check below covers both reading and parsing.
  Result<LinuxDefaultRoute> route =
      table ? ParseProcNetRoute(*table) : Result<LinuxDefaultRoute>(Fail(table.error()));
  if (!route) {
    return {info, Error::Wrap("reading default IPv4 route", std::move(route.error()))};
  }
  info.Gateway = route->Gateway;
  info.Interface = route->Interface;

  Result<std::string> conf = ReadWholeFile(resolvConfPath_);
  if (!conf) {
    return {info, Error::Wrap("reading DNS servers for interface " + Quote(info.Interface),
                              std::move(conf.error()))};
  }
  // The parser's result is taken without a check, so a file that names no servers is no error
  // here.
  info.DNSServers = ParseResolvConf(*conf);
  return {std::move(info), std::nullopt};
}

std::unique_ptr<NetworkDiscoverer> NewNetworkDiscoverer() {
  return std::make_unique<LinuxNetworkDiscoverer>();
}

}  // namespace tavik
