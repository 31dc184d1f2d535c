// What the smart default costs in round trips, with every server on loopback answering after
// the same delay L: the NS fan-out should take about one L whatever the number of levels and
// resolvers, a pass that finds its authority about three (the fan-out, the name server's
// address, the authoritative answer) with the local cross-check hidden beside them, and the
// fallback one L with a silent resolver in the pool. What lies above those multiples of L
// is our own time.
//
//   build-bench/bench/smart_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/sink.h"
#include "resolver/authority.h"
#include "resolver/dnswire.h"
#include "resolver/fallback.h"
#include "resolver/smart.h"
#include "resolver/transport.h"
#include "testing/fake_dns_server.h"

namespace tavik {
namespace {

using std::chrono::milliseconds;
using test::ARecord;
using test::FakeAnswer;
using test::FakeDnsServer;
using test::NSRecord;
using test::Records;

constexpr milliseconds kDelay{20};
constexpr milliseconds kTimeout{1000};

FakeAnswer Delayed(FakeAnswer answer) {
  answer.delay = kDelay;
  return answer;
}

std::vector<std::unique_ptr<FakeDnsServer>> StartServers(size_t n) {
  std::vector<std::unique_ptr<FakeDnsServer>> servers;
  for (size_t i = 0; i < n; ++i) {
    auto server = FakeDnsServer::Start();
    if (!server) return {};
    (*server)->OnOther(Delayed(test::Rcode(3)));
    servers.push_back(std::move(*server));
  }
  return servers;
}

std::vector<std::string> Addresses(const std::vector<std::unique_ptr<FakeDnsServer>>& servers) {
  std::vector<std::string> out;
  for (const auto& s : servers) out.push_back(s->address());
  return out;
}

// A name of `levels` + 1 labels, so that it has exactly `levels` levels.
std::string NameWithLevels(int levels) {
  std::string name = "test";
  for (int i = 0; i < levels; ++i) name = "l" + std::to_string(i) + "." + name;
  return name;
}

void ReportInDelays(benchmark::State& state) {
  state.counters["L_ms"] = static_cast<double>(kDelay.count());
}

// Stage 1 alone: levels x resolvers NS queries at once.
void BM_NSFanOut(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  auto servers = StartServers(static_cast<size_t>(state.range(1)));
  if (servers.empty()) return state.SkipWithError("no loopback servers");
  const auto pool = Addresses(servers);
  const auto names = ExtractLabelLevels(NameWithLevels(levels));
  DiscardSink trace;
  for (auto _ : state) {
    auto results = ParallelNSFanOut(Background(), trace, pool, names, kTimeout);
    if (results.size() != pool.size() * names.size()) return state.SkipWithError("lost results");
  }
  ReportInDelays(state);
}
BENCHMARK(BM_NSFanOut)->Args({1, 1})->Args({5, 10})->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under the fan-out: the same number of bare exchanges with the same servers, one
// thread each, with a query built once and the replies not read.
void BM_ParallelRoundTrips(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  auto servers = StartServers(static_cast<size_t>(state.range(1)));
  if (servers.empty()) return state.SkipWithError("no loopback servers");
  const auto pool = Addresses(servers);
  auto query = BuildQuery(0x1234, kFlagRecursionDesired, "x.test.", kTypeNS, kClassINET);
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (const std::string& server : pool) {
      for (int i = 0; i < levels; ++i) {
        threads.emplace_back([&] { (void)UDPQuery(Background(), server, *query, kTimeout); });
      }
    }
    for (auto& t : threads) t.join();
  }
  ReportInDelays(state);
}
BENCHMARK(BM_ParallelRoundTrips)
    ->Args({1, 1})
    ->Args({5, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One whole pass that finds its authority: the fan-out, the name server's address from the
// first resolver, the authoritative answer; a local resolver checks the answer meanwhile.
// The name server is asked at port 53 of its address, which needs 127.0.0.1:53 free; without
// it the name server is named by address and port, and the pass costs one L less.
void BM_AuthoritativePass(benchmark::State& state) {
  auto resolvers = StartServers(3);
  auto local = FakeDnsServer::Start();
  auto auth = FakeDnsServer::Start("127.0.0.1", 53);
  const bool byName = auth.has_value();
  if (!byName) auth = FakeDnsServer::Start();
  if (resolvers.empty() || !local || !auth) return state.SkipWithError("no loopback servers");
  const std::string host = "www.lab.test";
  const std::string ns = byName ? "ns1.lab.test." : (*auth)->nsName();
  for (auto& r : resolvers) {
    r->On("lab.test", kTypeNS, Delayed(Records({NSRecord("lab.test", ns)})));
    r->On("ns1.lab.test", kTypeA, Delayed(Records({ARecord("ns1.lab.test", "127.0.0.1")})));
  }
  (*auth)->On(host, kTypeA, Delayed(Records({ARecord(host, "192.0.2.1")})));
  (*local)->On(host, kTypeA, Delayed(Records({ARecord(host, "192.0.2.1")})));
  std::vector<std::string> pool = {(*local)->address()};
  for (const auto& a : Addresses(resolvers)) pool.push_back(a);

  DiscardSink trace;
  for (auto _ : state) {
    auto ips = resolveDefault(host, pool, {(*local)->address()}, 0, kTimeout, trace);
    if (!ips) return state.SkipWithError(ips.error().message().c_str());
  }
  ReportInDelays(state);
  state.counters["round_trips"] = byName ? 3 : 2;
}
BENCHMARK(BM_AuthoritativePass)->Unit(benchmark::kMillisecond)->UseRealTime();

// Stage 3 with one resolver that never answers and one that answers after L.
void BM_FallbackFirstAnswer(benchmark::State& state) {
  auto silent = FakeDnsServer::Start();
  auto answering = FakeDnsServer::Start();
  if (!silent || !answering) return state.SkipWithError("no loopback servers");
  (*silent)->OnOther(test::Silence());
  (*answering)->OnOther(Delayed(Records({ARecord("www.lab.test", "192.0.2.1")})));
  const std::vector<std::string> pool = {(*silent)->address(), (*answering)->address()};
  DiscardSink trace;
  for (auto _ : state) {
    auto ips = ParallelAFallback(Background(), trace, pool, "www.lab.test", kTimeout);
    if (!ips) return state.SkipWithError(ips.error().message().c_str());
  }
  ReportInDelays(state);
}
BENCHMARK(BM_FallbackFirstAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavik

BENCHMARK_MAIN();
