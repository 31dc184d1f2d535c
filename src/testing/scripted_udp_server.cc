/*
 * One thread does all the sending and receiving: each round it sends the replies that have come
 * due, waits briefly on the main socket, then runs the script on what arrived. Callers share only
 * the query list and the stop flag with it, both under mu_. The thread starts at the end of
 * construction and is joined in the destructor.
 */
#include "testing/scripted_udp_server.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "base/netaddr.h"

namespace tavik::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the serving thread looks at its stop flag when nothing else wakes it.
constexpr milliseconds kStopPoll{10};

struct PendingReply {
  std::vector<uint8_t> bytes;
  net::IPEndpoint to;
  bool from_other_port;
};

}  // namespace

Result<std::unique_ptr<ScriptedUdpServer>> ScriptedUdpServer::Start(Script script,
                                                                    const std::string& ip,
                                                                    uint16_t port) {
  net::IPEndpoint local;
  if (!ParseIPv4(ip, local.addr.data())) return Fail("not an IPv4 address: " + ip);
  local.port = port;
  auto main = DatagramSocket::Bind(local);
  if (!main) return FailWrap("binding the scripted server", std::move(main.error()));
  // Port 0 lets the system pick a port for the second socket, on the same address as the first.
  local.port = 0;
  auto other = DatagramSocket::Bind(local);
  if (!other) return FailWrap("binding the scripted server", std::move(other.error()));
  std::string address = ip + ":" + std::to_string(main->port());
  return std::unique_ptr<ScriptedUdpServer>(new ScriptedUdpServer(
      std::move(script), std::move(*main), std::move(*other), std::move(address)));
}

ScriptedUdpServer::ScriptedUdpServer(Script script, DatagramSocket main, DatagramSocket other,
                                     std::string address)
    : script_(std::move(script)),
      main_(std::move(main)),
      other_(std::move(other)),
      address_(std::move(address)),
      port_(main_.port()) {
  // Started in the body, once every member that Serve() uses has been constructed.
  thread_ = std::thread([this] { Serve(); });
}

ScriptedUdpServer::~ScriptedUdpServer() {
  {
    // The lock must be released before the join: Serve() takes it to read the flag, and would
    // otherwise never get there.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  thread_.join();
}

std::vector<ReceivedQuery> ScriptedUdpServer::queries() const {
  std::lock_guard lock(mu_);
  return queries_;
}

size_t ScriptedUdpServer::query_count() const {
  std::lock_guard lock(mu_);
  return queries_.size();
}

bool ScriptedUdpServer::WaitForQueries(size_t n, milliseconds limit) const {
  std::unique_lock lock(mu_);
  return arrived_.wait_for(lock, limit, [&] { return queries_.size() >= n; });
}

void ScriptedUdpServer::Serve() {
  // Replies that are due later, by due time; equal times keep the script's order.
  std::multimap<Clock::time_point, PendingReply> pending;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stop_) return;  // replies still pending are dropped
    }
    Clock::time_point now = Clock::now();
    while (!pending.empty() && pending.begin()->first <= now) {
      const PendingReply& reply = pending.begin()->second;
      (reply.from_other_port ? other_ : main_).SendTo(reply.to, reply.bytes);
      pending.erase(pending.begin());
    }
    milliseconds wait = kStopPoll;
    if (!pending.empty()) {
      // Rounded up, so that a reply due in 0.4 ms waits 1 ms instead of spinning on waits of zero.
      // One due in 3.2 ms waits 4, one due in 50 ms waits kStopPoll.
      auto until_due = std::chrono::ceil<milliseconds>(pending.begin()->first - now);
      wait = std::min(wait, std::max(until_due, milliseconds(0)));
    }
    if (!main_.WaitReadable(wait)) continue;
    while (auto datagram = main_.Receive()) {
      const Clock::time_point at = Clock::now();
      // Runs without the lock, so a script may itself call queries(). The query is recorded before
      // its replies go out, so a client holding a reply finds its query already counted.
      ScriptedAction action = script_(datagram->bytes);
      {
        std::lock_guard lock(mu_);
        queries_.push_back({datagram->bytes, at, net::FormatEndpoint(datagram->from)});
      }
      arrived_.notify_all();
      for (ScriptedReply& reply : action) {
        PendingReply out{std::move(reply.bytes), datagram->from, reply.from_other_port};
        // With others pending, even an immediate reply is queued, so that it cannot overtake one
        // already due. For delays 0, 20, 0 and an empty queue, the first is sent here; the third
        // is queued at `at`, and so still leaves before the second.
        if (reply.delay <= milliseconds(0) && pending.empty()) {
          (out.from_other_port ? other_ : main_).SendTo(out.to, out.bytes);
        } else {
          pending.emplace(at + reply.delay, std::move(out));
        }
      }
    }
  }
}

std::unique_ptr<ScriptedUdpServer> StartScriptedServer(ScriptedUdpServer::Script script) {
  auto server = ScriptedUdpServer::Start(std::move(script));
  // The message is evaluated only when the expectation fails, so error() is not called on a
  // started server.
  EXPECT_TRUE(server.has_value()) << server.error().message();
  return server ? std::move(*server) : nullptr;
}

ScriptedUdpServer::Script EchoScript() {
  return [](std::span<const uint8_t> query) {
    return ScriptedAction{{std::vector<uint8_t>(query.begin(), query.end())}};
  };
}

ScriptedUdpServer::Script SilentScript() {
  return [](std::span<const uint8_t>) { return ScriptedAction{}; };
}

ScriptedUdpServer::Script FixedReplyScript(std::vector<uint8_t> reply) {
  return [reply = std::move(reply)](std::span<const uint8_t>) { return ScriptedAction{{reply}}; };
}

// The seed is fixed, so every call gives the same bytes and a shorter result is a prefix of a
// longer one. The arithmetic wraps at 32 bits; the top byte is taken because the low bits of such
// a generator repeat soon.
std::vector<uint8_t> GarbageBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  uint32_t state = 0x9E3779B9u;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

}  // namespace tavik::test
