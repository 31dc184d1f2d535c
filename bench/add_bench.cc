// What one explicit-mode add costs besides the network: the A query against a loopback
// server next to the bare round trip of the same datagrams, the codec alone, and the whole
// command over a scratch hosts file with the resolution already done.
//
//   build-bench/bench/tavik_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "main/run_add.h"
#include "resolver/dnswire.h"
#include "resolver/fallback.h"
#include "resolver/transport.h"
#include "testing/dns_builder.h"
#include "testing/fake_discoverer.h"
#include "testing/scripted_udp_server.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

using test::ResponseBuilder;
using test::ScriptedAction;
using test::ScriptedReply;
using test::ScriptedUdpServer;

constexpr auto kTimeout = std::chrono::seconds(2);
const std::string kHost = "bench.example.test";

std::unique_ptr<ScriptedUdpServer> answeringServer() {
  auto server = ScriptedUdpServer::Start([](std::span<const uint8_t> query) {
    auto reply = ResponseBuilder::ReplyTo(query)
                     .AnswerA(kHost + ".", "192.0.2.1")
                     .AnswerA(kHost + ".", "192.0.2.2");
    return ScriptedAction{ScriptedReply{reply.Build()}};
  });
  return server ? std::move(*server) : nullptr;
}

// The round trip alone: a fixed query through the transport, the reply not looked at.
void BM_RoundTrip(benchmark::State& state) {
  auto server = answeringServer();
  if (!server) return state.SkipWithError("no loopback server");
  auto query = BuildQuery(0x1234, kFlagRecursionDesired, CanonicalName(kHost), kTypeA, kClassINET);
  for (auto _ : state) {
    auto reply = UDPQuery(Background(), server->address(), *query, kTimeout);
    if (!reply) return state.SkipWithError(reply.error().message().c_str());
    benchmark::DoNotOptimize(reply->data());
  }
}
BENCHMARK(BM_RoundTrip)->UseRealTime();

// The same exchange as the add command makes it: ID, query, transport, checks, records.
void BM_QueryA(benchmark::State& state) {
  auto server = answeringServer();
  if (!server) return state.SkipWithError("no loopback server");
  for (auto _ : state) {
    auto ips = queryA(Background(), server->address(), kHost, kTimeout);
    if (!ips) return state.SkipWithError(ips.error().message().c_str());
    benchmark::DoNotOptimize(ips->data());
  }
}
BENCHMARK(BM_QueryA)->UseRealTime();

// Building one query and reading one reply, without the network.
void BM_Codec(benchmark::State& state) {
  auto query = BuildQuery(0x1234, kFlagRecursionDesired, CanonicalName(kHost), kTypeA, kClassINET);
  const std::vector<uint8_t> reply =
      ResponseBuilder::ReplyTo(*query).Compress().AnswerA(kHost + ".", "192.0.2.1").Build();
  for (auto _ : state) {
    auto built =
        BuildQuery(0x1234, kFlagRecursionDesired, CanonicalName(kHost), kTypeA, kClassINET);
    MessageParser parser(reply);
    auto header = parser.ReadHeader();
    (void)parser.SkipQuestions(header->questions);
    auto record = parser.ReadResourceHeader();
    auto ip = parser.ReadA();
    benchmark::DoNotOptimize(built->data());
    benchmark::DoNotOptimize(record->ttl);
    benchmark::DoNotOptimize(ip->data());
  }
}
BENCHMARK(BM_Codec);

// The whole command after resolution: flags, lock, read, edit, safe rewrite with backup,
// report. The address alternates so that every run really rewrites the file.
void BM_AddCommandFileWork(benchmark::State& state) {
  test::ScopedTempDir dir;
  std::filesystem::create_directory(dir.File("bin"));
  const std::string hosts = dir.File("hosts");
  std::string block;
  for (int i = 0; i < state.range(0); ++i) {
    block += "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "\thost" +
             std::to_string(i) + ".test\n";
  }
  test::WriteTestFile(hosts, "127.0.0.1\tlocalhost\n# zoHostwarden <<-> START CONFIG\n" + block +
                                 "# zoHostwarden <->> END CONFIG\n");
  bool flip = false;
  // The real lock in bin/, as the program takes it; only the paths and the answer are set.
  AddEnvironment env;
  static_cast<HostsEnvironment&>(env) = SystemHostsEnvironment();
  env.hostsFilePath = [&]() -> Result<std::string> { return hosts; };
  env.executablePath = [&]() -> Result<std::string> { return dir.File("bin") + "/tavik"; };
  env.newDiscoverer = [] { return std::make_unique<test::FakeDiscoverer>(); };
  env.resolve = [&](const std::string&, const std::string&, const std::string&,
                    std::chrono::nanoseconds, NetworkDiscoverer&,
                    TextSink&) -> Result<std::vector<std::string>> {
    flip = !flip;
    return std::vector<std::string>{flip ? "192.0.2.1" : "192.0.2.2"};
  };
  DiscardSink out, err;
  Console console{out, err};
  const std::vector<std::string> args = {"-host", kHost, "-server", "127.0.0.1"};
  for (auto _ : state) {
    if (runAddWith(args, console, env) != 0) return state.SkipWithError("add failed");
  }
}
BENCHMARK(BM_AddCommandFileWork)->Arg(10)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavik

BENCHMARK_MAIN();
