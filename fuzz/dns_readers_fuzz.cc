// The resolver's three response readers, fed through their real entry points: the A query,
// the NS query and the authoritative query each send their query over loopback to a
// responder in this process, which answers with the fuzz input. The input's first byte
// picks the reader and whether the responder copies the query's ID into the reply (most
// replies should pass the ID check to reach the records); the rest is the reply.
//
// Properties: every call returns, well before its timeout, with a result of the documented
// shape (addresses that are valid dotted quads; NS names with their final dot and no result
// beside an error; exactly one of addresses or CNAME target from the authoritative query)
// or with one of the reader's own error texts.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/sink.h"
#include "fuzz/fuzz_check.h"
#include "resolver/authority.h"
#include "resolver/context.h"
#include "resolver/fallback.h"
#include "resolver/transport.h"
#include "testing/datagram_socket.h"

namespace tavik::fuzz {
namespace {

using std::chrono::milliseconds;

constexpr auto kTimeout = std::chrono::seconds(2);
// A reply is sent the moment the query arrives, so any call that takes this long waited
// for something that was never coming.
constexpr auto kSlowCall = milliseconds(1000);
const std::string kHost = "www.example.test";

// Answers every datagram on 127.0.0.1 with the current reply, for the life of the process.
class Responder {
 public:
  static Responder& Get() {
    static Responder* responder = new Responder();  // never destroyed: the thread runs on
    return *responder;
  }

  const std::string& address() const { return address_; }

  void SetReply(std::vector<uint8_t> bytes, bool copyID) {
    std::lock_guard lock(mu_);
    reply_ = std::move(bytes);
    copyID_ = copyID;
  }

 private:
  Responder() {
    net::IPEndpoint local;
    local.addr = {127, 0, 0, 1};
    local.port = 0;
    auto bound = testing::DatagramSocket::Bind(local);
    Check(bound.has_value(), "the responder binds a loopback port",
          bound ? "" : bound.error().message());
    socket_ = new testing::DatagramSocket(std::move(*bound));
    address_ = "127.0.0.1:" + std::to_string(socket_->port());
    std::thread([this] { Serve(); }).detach();
  }

  void Serve() {
    for (;;) {
      if (!socket_->WaitReadable(milliseconds(100))) continue;
      std::optional<testing::Datagram> query = socket_->Receive();
      if (!query) continue;
      std::vector<uint8_t> reply;
      {
        std::lock_guard lock(mu_);
        reply = reply_;
        if (copyID_ && reply.size() >= 2 && query->bytes.size() >= 2) {
          reply[0] = query->bytes[0];
          reply[1] = query->bytes[1];
        }
      }
      socket_->SendTo(query->from, reply);
    }
  }

  testing::DatagramSocket* socket_ = nullptr;
  std::string address_;
  std::mutex mu_;
  std::vector<uint8_t> reply_;
  bool copyID_ = true;
};

bool HasAnyPrefix(const std::string& text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (StartsWith(text, p)) return true;
  }
  return false;
}

void FuzzQueryA(const std::string& server, size_t replySize) {
  auto got = queryA(Background(), server, kHost, kTimeout);
  if (got) {
    Check(!got->empty(), "queryA never succeeds without addresses");
    for (const std::string& ip : *got) Check(IsDottedQuad(ip), "addresses are dotted quads", ip);
    return;
  }
  const std::string& e = got.error().message();
  Check(HasAnyPrefix(e, {"parsing A response: ", "A response ID mismatch (expected ",
                         "NXDOMAIN for www.example.test", "A query for www.example.test returned ",
                         "skipping questions in A response: ", "parsing A answer header: ",
                         "parsing A record: ", "skipping A answer: ",
                         "no A records returned for www.example.test"}) ||
            (replySize > kMaxResponseSize && HasAnyPrefix(e, {"reading response from "})),
        "queryA fails with one of its own texts", e);
}

void FuzzQueryNS(const std::string& server, size_t replySize) {
  NSResult got = queryNS(Background(), server, "example.test", kTimeout);
  Check(got.LabelLevel == "example.test" && got.Resolver == server,
        "an NS result names its level and resolver");
  Check(got.CNAMETarget.empty() || got.CNAMETarget.back() != '.', "a CNAME target has no final dot",
        got.CNAMETarget);
  for (const std::string& ns : got.NSRecords) {
    Check(ns.size() > 0 && ns.back() == '.', "NS names keep their final dot", ns);
  }
  if (!got.Err) return;
  Check(got.NSRecords.empty() && got.CNAMETarget.empty(), "a failed NS query carries no records");
  const std::string& e = got.Err->message();
  Check(HasAnyPrefix(
            e, {"parsing NS response: ", "NS response ID mismatch (expected ",
                "NS query for example.test returned ",
                "skipping questions in NS response: ", "parsing NS answer header: ",
                "parsing NS record: ", "parsing CNAME in NS response: ", "skipping NS answer: "}) ||
            (replySize > kMaxResponseSize && HasAnyPrefix(e, {"reading response from "})),
        "queryNS fails with one of its own texts", e);
}

void FuzzQueryAuthoritative(const std::string& server) {
  const AuthoritativeNS authority{"example.test", {server + "."}};
  DiscardSink trace;
  auto got = QueryAuthoritative(Background(), trace, authority, kHost, kTimeout, {});
  if (!got) {
    Check(got.error().message() ==
              "all authoritative nameservers for zone example.test are unreachable or returned "
              "empty responses",
          "the authoritative query fails only with its zone text", got.error().message());
    return;
  }
  Check(got->Nameserver == server + ".", "the answering name server is named as listed");
  Check(got->Addresses.empty() != got->CNAMETarget.empty(),
        "an authoritative answer is addresses or an alias, never both or neither");
  for (const std::string& ip : got->Addresses) {
    Check(IsDottedQuad(ip), "addresses are dotted quads", ip);
  }
}

}  // namespace
}  // namespace tavik::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavik::fuzz::Responder::Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavik::fuzz;
  if (size < 1) return -1;
  const uint8_t mode = data[0];
  std::vector<uint8_t> reply(data + 1, data + size);
  Responder& responder = Responder::Get();
  responder.SetReply(reply, (mode & 0x80) == 0);

  const auto start = std::chrono::steady_clock::now();
  switch (mode % 3) {
    case 0:
      FuzzQueryA(responder.address(), reply.size());
      break;
    case 1:
      FuzzQueryNS(responder.address(), reply.size());
      break;
    default:
      FuzzQueryAuthoritative(responder.address());
      break;
  }
  Check(std::chrono::steady_clock::now() - start < kSlowCall,
        "a reader answered at once returns at once");
  return 0;
}
