// The add command with its links to the system made replaceable, so that tests can run the
// whole command on a scratch hosts file with resolutions of their own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sink.h"
#include "main/hosts_edit.h"
#include "platform/console.h"
#include "platform/network.h"

namespace tavik {

// The longest -timeout whose count of nanoseconds fits a signed 64-bit number.
inline constexpr int64_t kMaxTimeoutSeconds = 9223372036;

// Resolves one name, writing its trace to `trace`. Several names are resolved at once, each
// with a trace of its own and the one discoverer.
using ResolveFunc = std::function<Result<std::vector<std::string>>(
    const std::string& hostname, const std::string& mode, const std::string& server,
    std::chrono::nanoseconds timeout, NetworkDiscoverer& discoverer, TextSink& trace)>;

// Set to a positive count, how many names are resolved at once; a test seam (one gives the
// order of one after another), never a flag.
inline constexpr const char* kNamesInFlightVariable = "TAVIK_TEST_NAMES_IN_FLIGHT";

// The hosts file's links and the resolver's.
struct AddEnvironment : HostsEnvironment {
  std::function<std::unique_ptr<NetworkDiscoverer>()> newDiscoverer;
  ResolveFunc resolve;
  // The names resolved at once; zero: chosen from the list, the mode and DescriptorLimit.
  size_t namesInFlight = 0;
};

// The system's own: SystemHostsEnvironment, NewNetworkDiscoverer and Resolve, and the count
// of names in flight from kNamesInFlightVariable when it holds one.
AddEnvironment SystemAddEnvironment();

// runAdd over `env`.
int runAddWith(const std::vector<std::string>& args, Console& console, const AddEnvironment& env);

// Why a host name (already trimmed) must not be resolved or written to the hosts file, or
// empty when it may: a control character (C0, DEL, C1) or white space inside it would break
// the file's lines, and an empty name or one holding "#" would write a line mapping nothing.
std::string hostnameFault(std::string_view hostname);

}  // namespace tavik
