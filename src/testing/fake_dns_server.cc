/*
 * Answers DNS queries over UDP from a table that tests fill in, and reports what was asked. The
 * UDP server's handler calls answer, which looks the question up in rules_, falls back to other_,
 * and turns the FakeAnswer into reply bytes. mu_ guards both, since a test may change them while
 * queries arrive.
 */
#include "testing/fake_dns_server.h"

#include <gtest/gtest.h>

namespace tavik::test {
namespace {

// Rule keys carry the final dot, as the names from ParseQuery do. Letter case is kept, so a name
// in another case is a different key.
std::string canonical(const std::string& name) {
  return !name.empty() && name.back() == '.' ? name : name + ".";
}

}  // namespace

FakeRecord ARecord(std::string name, std::string ip) {
  return {std::move(name), kTypeA, std::move(ip)};
}
FakeRecord NSRecord(std::string name, std::string target) {
  return {std::move(name), kTypeNS, std::move(target)};
}
FakeRecord CNAMERecord(std::string name, std::string target) {
  return {std::move(name), kTypeCNAME, std::move(target)};
}
FakeRecord TXTRecord(std::string name, std::string text) {
  // The data is one length byte and then the text, "hi" giving 2 'h' 'i', so the text must stay
  // within 255 bytes.
  std::string data(1, static_cast<char>(text.size()));
  return {std::move(name), 16, data + text};
}

FakeAnswer Records(std::vector<FakeRecord> records) {
  FakeAnswer a;
  a.records = std::move(records);
  return a;
}
FakeAnswer Rcode(uint8_t rcode) {
  FakeAnswer a;
  a.rcode = rcode;
  return a;
}
FakeAnswer Silence() {
  FakeAnswer a;
  a.silent = true;
  return a;
}

Result<std::unique_ptr<FakeDnsServer>> FakeDnsServer::Start(const std::string& ip, uint16_t port) {
  std::unique_ptr<FakeDnsServer> fake(new FakeDnsServer());
  // The handler keeps this bare pointer, which stays valid because the object lives on the heap
  // and only the unique_ptr moves. answer does not use server_, so it may run before server_ is
  // set.
  FakeDnsServer* self = fake.get();
  auto server = ScriptedUdpServer::Start(
      [self](std::span<const uint8_t> query) { return self->answer(query); }, ip, port);
  if (!server) return std::unexpected(std::move(server.error()));
  fake->server_ = std::move(*server);
  return fake;
}

void FakeDnsServer::On(const std::string& name, uint16_t qtype, FakeAnswer answer) {
  std::lock_guard lock(mu_);
  rules_[{canonical(name), qtype}] = std::move(answer);
}

void FakeDnsServer::OnOther(FakeAnswer answer) {
  std::lock_guard lock(mu_);
  other_ = std::move(answer);
}

std::vector<ParsedQuery> FakeDnsServer::queries() const {
  std::vector<ParsedQuery> out;
  for (const ReceivedQuery& q : server_->queries()) {
    // Datagrams that cannot be parsed are left out, so the result can be shorter than the server's
    // own list.
    if (auto parsed = ParseQuery(q.bytes)) out.push_back(std::move(*parsed));
  }
  return out;
}

size_t FakeDnsServer::count(const std::string& name, uint16_t qtype) const {
  size_t n = 0;
  for (const ParsedQuery& q : queries()) n += q.name == canonical(name) && q.qtype == qtype;
  return n;
}

ScriptedAction FakeDnsServer::answer(std::span<const uint8_t> query) {
  auto parsed = ParseQuery(query);
  if (!parsed) return {};
  FakeAnswer a;
  {
    // The rule is copied so that the lock is released before raw runs or a reply is built; raw may
    // therefore call On itself.
    std::lock_guard lock(mu_);
    auto it = rules_.find({parsed->name, parsed->qtype});
    a = it != rules_.end() ? it->second : other_;
  }
  // Silence wins over raw, and raw over rcode and records; delay applies to both kinds of reply.
  if (a.silent) return {};
  if (a.raw) return {ScriptedReply{.bytes = a.raw(query), .delay = a.delay}};
  ResponseBuilder b = ResponseBuilder::ReplyTo(query);
  b.Rcode(a.rcode);
  for (const FakeRecord& r : a.records) {
    switch (r.type) {
      case kTypeA:
        b.AnswerA(r.name, r.data);
        break;
      case kTypeNS:
        b.AnswerNS(r.name, r.data);
        break;
      case kTypeCNAME:
        b.AnswerCNAME(r.name, r.data);
        break;
      default:
        b.Answer(r.name, r.type, kClassINET, 300, {r.data.begin(), r.data.end()});
    }
  }
  return {ScriptedReply{.bytes = b.Build(), .delay = a.delay}};
}

std::unique_ptr<FakeDnsServer> StartFakeDnsServer(const std::string& ip) {
  auto server = FakeDnsServer::Start(ip);
  EXPECT_TRUE(server.has_value()) << server.error().message();
  return server ? std::move(*server) : nullptr;
}

}  // namespace tavik::test
