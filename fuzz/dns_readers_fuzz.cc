// The resolver's three response readers, fed the fuzz input as a reply. The input's first
// byte picks the reader and whether the expected ID is the reply's own (most replies should
// pass the ID check to reach the records) or one that it does not carry; the rest is the
// reply.
//
// Properties: every call returns a result of the documented shape (addresses that are valid
// dotted quads; NS names with their final dot and an alias without one; exactly one of
// addresses or alias from the authoritative reader) or one of the reader's own error texts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "resolver/response.h"

namespace tavik::fuzz {
namespace {

const std::string kHost = "www.example.test";
const std::string kLevel = "example.test";

// The beginnings of each reader's error texts.
constexpr std::string_view kAErrors[] = {
    "parsing A response: ",
    "A response ID mismatch (expected ",
    "NXDOMAIN for www.example.test",
    "A query for www.example.test returned ",
    "skipping questions in A response: ",
    "parsing A answer header: ",
    "parsing A record: ",
    "skipping A answer: ",
    "no A records returned for www.example.test",
};
constexpr std::string_view kNSErrors[] = {
    "parsing NS response: ",
    "NS response ID mismatch (expected ",
    "NS query for example.test returned ",
    "skipping questions in NS response: ",
    "parsing NS answer header: ",
    "parsing NS record: ",
    "parsing CNAME in NS response: ",
    "skipping NS answer: ",
};

bool HasAnyPrefix(const std::string& text, std::span<const std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (StartsWith(text, p)) return true;
  }
  return false;
}

void FuzzA(std::span<const uint8_t> reply, uint16_t id) {
  auto got = ReadAResponse(reply, id, kHost);
  if (got) {
    Check(!got->empty(), "the A reader never succeeds without addresses");
    for (const std::string& ip : *got) Check(IsDottedQuad(ip), "addresses are dotted quads", ip);
    return;
  }
  const std::string& e = got.error().message();
  Check(HasAnyPrefix(e, kAErrors), "the A reader fails with one of its own texts", e);
}

void FuzzNS(std::span<const uint8_t> reply, uint16_t id) {
  auto got = ReadNSResponse(reply, id, kLevel);
  if (got) {
    Check(got->CNAMETarget.empty() || got->CNAMETarget.back() != '.', "an alias has no final dot",
          got->CNAMETarget);
    for (const std::string& ns : got->NSRecords) {
      Check(!ns.empty() && ns.back() == '.', "NS names keep their final dot", ns);
    }
    return;
  }
  const std::string& e = got.error().message();
  Check(HasAnyPrefix(e, kNSErrors), "the NS reader fails with one of its own texts", e);
}

void FuzzAuthoritative(std::span<const uint8_t> reply, uint16_t id) {
  auto got = ReadAuthoritativeResponse(reply, id);
  if (!got) return;
  Check(got->Addresses.empty() != got->CNAMETarget.empty(),
        "an authoritative answer is addresses or an alias, never both or neither");
  Check(got->CNAMETarget.empty() || got->CNAMETarget.back() != '.', "an alias has no final dot",
        got->CNAMETarget);
  for (const std::string& ip : got->Addresses) {
    Check(IsDottedQuad(ip), "addresses are dotted quads", ip);
  }
}

}  // namespace
}  // namespace tavik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavik::fuzz;
  if (size < 1) return -1;
  const uint8_t mode = data[0];
  const std::span<const uint8_t> reply(data + 1, size - 1);
  // The reply's own ID, or, with the top bit of the mode set, the one after it.
  uint16_t id = reply.size() >= 2 ? static_cast<uint16_t>(reply[0] << 8 | reply[1]) : 0;
  if (mode & 0x80) ++id;

  switch (mode % 3) {
    case 0:
      FuzzA(reply, id);
      break;
    case 1:
      FuzzNS(reply, id);
      break;
    default:
      FuzzAuthoritative(reply, id);
      break;
  }
  return 0;
}
