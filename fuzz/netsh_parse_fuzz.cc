// The parsers of netsh's route table, interface table and DNS server list, all three fed
// the same text, as if netsh had printed it.
//
// Properties: the default route has a non-zero index and a gateway of four groups of one
// to three digits found in its row; an interface name is non-empty and made of fields
// joined by single blanks; every DNS server is a valid dotted-decimal IPv4 address and
// appears on a line of the text. The parsers run on a thread with a 1 MiB stack, a Windows
// thread's, because the pattern matcher recurses once per character it matches.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/netsh_parse.h"

namespace tavik::fuzz {
namespace {

// A Windows thread's default stack. The sanitizers' larger frames make it a harsher test here.
constexpr size_t kParseStack = 1024 * 1024;

bool IsDigitGroups(std::string_view text) {
  int groups = 0;
  size_t i = 0;
  while (true) {
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == start || i - start > 3) return false;
    if (++groups == 4) return i == text.size();
    if (i >= text.size() || text[i] != '.') return false;
    ++i;
  }
}

void CheckParsers(std::string_view text, int64_t guess) {
  auto route = ParseDefaultRoute(text);
  if (route) {
    Check(route->Index != 0, "the default route has an interface index");
    Check(IsDigitGroups(route->Gateway) && text.find(route->Gateway) != std::string_view::npos,
          "the gateway is four digit groups taken from the text", route->Gateway);
  } else {
    Check(route.error().message() == "no default IPv4 route found",
          "a missing route is reported as such", route.error().message());
  }

  const int64_t index = route ? route->Index : guess;
  auto name = ParseInterfaceName(text, index);
  if (name) {
    Check(!name->empty() && name->front() != ' ' && name->back() != ' ' &&
              name->find("  ") == std::string::npos,
          "an interface name is fields joined by single blanks", *name);
  } else {
    Check(name.error().message() == "interface index " + std::to_string(index) + " not found",
          "an unknown index is reported with its number", name.error().message());
  }

  for (const std::string& server : ParseDNSServers(text)) {
    Check(IsDottedQuad(server) && text.find(server) != std::string_view::npos,
          "every DNS server is a valid IPv4 address from the text", server);
  }
}

struct Job {
  std::string_view text;
  int64_t guess;
};

void* RunJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  CheckParsers(job->text, job->guess);
  return nullptr;
}

}  // namespace
}  // namespace tavik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavik;
  using namespace tavik::fuzz;
  if (size < 2) return -1;
  const int64_t guess = data[0] << 8 | data[1];
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  Job job{text, guess};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kParseStack);
  pthread_t thread;
  Check(pthread_create(&thread, &attr, RunJob, &job) == 0, "a parsing thread starts");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return 0;
}
