// A UDP server for tests that answers each query as a script says: echo it, answer with
// bytes computed from it, answer late, twice, from another port, with garbage, or not at all.
// It runs on its own thread, records what it received, and stops in its destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "testing/datagram_socket.h"

namespace tavik::test {

struct ScriptedReply {
  std::vector<uint8_t> bytes;
  // Sent this long after the query arrived; other queries are served meanwhile.
  std::chrono::milliseconds delay{0};
  // Sent from a second socket of the server, so a client connected to the first ignores it.
  bool from_other_port = false;
};

// What to do with one query: the replies to send, in order. Empty means stay silent.
using ScriptedAction = std::vector<ScriptedReply>;

struct ReceivedQuery {
  std::vector<uint8_t> bytes;
  std::chrono::steady_clock::time_point at;
  std::string from;  // "127.0.0.1:40000"
};

class ScriptedUdpServer {
 public:
  // Called on the server's thread, once per query, in order of arrival.
  using Script = std::function<ScriptedAction(std::span<const uint8_t> query)>;

  // Binds to `ip` (any 127.x address on loopback) and `port` (0: the system chooses) and
  // starts serving. Under wine only 127.0.0.1 works as expected: wine binds a UDP socket
  // given another address to the whole interface, so its replies leave from 127.0.0.1 and
  // two servers cannot share a port.
  static Result<std::unique_ptr<ScriptedUdpServer>> Start(Script script,
                                                          const std::string& ip = "127.0.0.1",
                                                          uint16_t port = 0);
  ~ScriptedUdpServer();
  ScriptedUdpServer(const ScriptedUdpServer&) = delete;
  ScriptedUdpServer& operator=(const ScriptedUdpServer&) = delete;

  // "ip:port", ready to hand to the transport.
  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }

  std::vector<ReceivedQuery> queries() const;
  size_t query_count() const;
  // Waits until at least `n` queries have arrived; false if that takes longer than `limit`.
  bool WaitForQueries(size_t n, std::chrono::milliseconds limit) const;

 private:
  ScriptedUdpServer(Script script, DatagramSocket main, DatagramSocket other, std::string address);
  void Serve();

  Script script_;
  DatagramSocket main_;
  DatagramSocket other_;
  const std::string address_;
  const uint16_t port_;

  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::vector<ReceivedQuery> queries_;
  bool stop_ = false;
  std::thread thread_;
};

// For a test body: a server on 127.0.0.1 running `script`, or null after a failed
// expectation that gives the reason.
std::unique_ptr<ScriptedUdpServer> StartScriptedServer(ScriptedUdpServer::Script script);

// Ready-made scripts and replies.
ScriptedUdpServer::Script EchoScript();
ScriptedUdpServer::Script SilentScript();
// Every query gets `reply` (e.g. to answer with exactly N bytes).
ScriptedUdpServer::Script FixedReplyScript(std::vector<uint8_t> reply);
// `n` bytes of a fixed pseudo-random pattern.
std::vector<uint8_t> GarbageBytes(size_t n);

}  // namespace tavik::test
