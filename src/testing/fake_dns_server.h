// A DNS server for tests that answers from a table: for a question (name and type) the
// records, RCODE and delay to answer with, silence, or bytes computed from the query. It
// stands in for recursive resolvers and authoritative name servers alike, on loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "testing/dns_builder.h"
#include "testing/scripted_udp_server.h"

namespace tavik::test {

struct FakeRecord {
  std::string name;
  uint16_t type = 0;
  std::string data;  // A: dotted quad; NS, CNAME: the target name; others: raw bytes
};
FakeRecord ARecord(std::string name, std::string ip);
FakeRecord NSRecord(std::string name, std::string target);
FakeRecord CNAMERecord(std::string name, std::string target);
FakeRecord TXTRecord(std::string name, std::string text);

struct FakeAnswer {
  uint8_t rcode = 0;
  std::vector<FakeRecord> records;
  std::chrono::milliseconds delay{0};
  bool silent = false;
  // When set, the reply is what this returns for the query, and the fields above are unused.
  std::function<std::vector<uint8_t>(std::span<const uint8_t> query)> raw;
};
FakeAnswer Records(std::vector<FakeRecord> records);
FakeAnswer Rcode(uint8_t rcode);
FakeAnswer Silence();

class FakeDnsServer {
 public:
  // Binds `ip`:`port` (0: any free port). Every question without a rule gets NXDOMAIN.
  static Result<std::unique_ptr<FakeDnsServer>> Start(const std::string& ip = "127.0.0.1",
                                                      uint16_t port = 0);

  // The answer to the question `name` (a final "." optional) of type `qtype`; replaces an
  // earlier rule for it. Safe to call while the server runs.
  void On(const std::string& name, uint16_t qtype, FakeAnswer answer);
  // The answer to every question that no rule names.
  void OnOther(FakeAnswer answer);

  // "ip:port", ready for the transport.
  const std::string& address() const { return server_->address(); }
  // The address as a name-server name: an NS record naming it needs no address lookup.
  std::string nsName() const { return address() + "."; }

  // The questions received so far, in order.
  std::vector<ParsedQuery> queries() const;
  // How many questions for `name` (final "." optional) of type `qtype` arrived.
  size_t count(const std::string& name, uint16_t qtype) const;
  bool WaitForQueries(size_t n, std::chrono::milliseconds limit) const {
    return server_->WaitForQueries(n, limit);
  }

 private:
  FakeDnsServer() = default;
  ScriptedAction answer(std::span<const uint8_t> query);

  mutable std::mutex mu_;
  std::map<std::pair<std::string, uint16_t>, FakeAnswer> rules_;
  FakeAnswer other_ = Rcode(3);
  std::unique_ptr<ScriptedUdpServer> server_;  // last: stops before the rules go
};

// For a test body: a server on `ip`, or null after a failed expectation that gives the reason.
std::unique_ptr<FakeDnsServer> StartFakeDnsServer(const std::string& ip = "127.0.0.1");

}  // namespace tavik::test
