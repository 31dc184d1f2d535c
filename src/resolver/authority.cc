/*
 * Finds the name servers of a host name's deepest zone and asks them for its addresses.
 * ExtractLabelLevels gives the candidate zones, ParallelNSFanOut queries them,
 * SelectAuthoritativeNS picks one from the results, and QueryAuthoritative takes that pick. The
 * fan-out runs queryNS in tasks that hand their results back through one queue, and the trace is
 * written outside the tasks. The last step is sequential: it turns one name server at a time into
 * an address with resolveNSHostname and stops at the first usable answer.
 */
#include "resolver/authority.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/netaddr.h"
#include "base/text.h"
#include "resolver/dnswire.h"
#include "resolver/exchange.h"
#include "resolver/fallback.h"
#include "resolver/queue.h"
#include "resolver/response.h"
#include "resolver/splithorizon.h"
#include "resolver/task.h"

namespace tavik {
namespace {

// Dots plus one: "lab.test" is 2, "sub.lab.test" is 3. A final dot would count as one more label,
// so levels must come without it.
size_t labelCount(std::string_view level) {
  return static_cast<size_t>(std::count(level.begin(), level.end(), '.')) + 1;
}

// One query under its own deadline, released as soon as the exchange returns.
std::expected<Reply, ExchangeFailure> exchange(const Context& ctx, const std::string& server,
                                               const QuerySpec& query,
                                               std::chrono::nanoseconds timeout) {
  auto [qctx, cancel] = WithTimeout(ctx, timeout);
  return ExchangeQuery(qctx, server, query, timeout);
}

}  // namespace

std::vector<std::string> ExtractLabelLevels(std::string_view hostname) {
  const std::vector<std::string> labels = Split(WithoutFinalDot(hostname), ".");
  std::vector<std::string> levels;
  if (labels.size() < 2) return levels;
  // Stopping one label early keeps the top-level label out: "a.b.c.d" has 4 labels, so i runs from
  // 0 to 2 and the last level joined is "c.d".
  for (size_t i = 0; i + 1 < labels.size(); ++i) {
    levels.push_back(Join(std::vector<std::string>(labels.begin() + i, labels.end()), "."));
  }
  return levels;
}

NSResult queryNS(const Context& ctx, const std::string& resolver, const std::string& level,
                 std::chrono::nanoseconds timeout) {
  NSResult result;
  result.LabelLevel = level;
  result.Resolver = resolver;
  // Records are filled in only from a reply read whole, so a failed result holds none.
  auto failed = [&result](Error err) {
    result.Err = std::move(err);
    // The explicit move matters: `result` is captured by reference, so a plain return would copy
    // it. It is left moved-from, so a call must be the last use.
    return std::move(result);
  };

  auto reply =
      exchange(ctx, resolver,
               {.name = level, .type = kTypeNS, .flags = kFlagRecursionDesired, .what = "NS query"},
               timeout);
  if (!reply) return failed(std::move(reply.error().error));

  auto answer = ReadNSResponse(reply->bytes, reply->id, level);
  if (!answer) return failed(std::move(answer.error()));
  result.NSRecords = std::move(answer->NSRecords);
  result.CNAMETarget = std::move(answer->CNAMETarget);
  return result;
}

std::vector<NSResult> ParallelNSFanOut(const Context& ctx, TextSink& trace,
                                       const std::vector<std::string>& resolvers,
                                       const std::vector<std::string>& levels,
                                       std::chrono::nanoseconds timeout) {
  const size_t pairs = resolvers.size() * levels.size();
  if (pairs == 0) return {};

  // Made for `pairs` results, which is also the number of tasks started and of Pops below. The
  // three must stay equal: with fewer Pops results are lost, and one more would have no task to
  // deliver it.
  auto queue = MakeResultQueue<NSResult>(pairs);
  for (const std::string& resolver : resolvers) {
    for (const std::string& level : levels) {
      // The lambda copies what it needs, so a task holds no reference to the loop variables or the
      // caller's lists. The last argument is a complete failed result for the same pair, built
      // before the task runs.
      StartTask<NSResult>(
          queue, [ctx, resolver, level, timeout] { return queryNS(ctx, resolver, level, timeout); },
          NSResult{level, resolver, {}, "", TaskOutOfMemory()});
    }
  }
  // One result per task: when the last has arrived, every task has done its work.
  std::vector<NSResult> results;
  results.reserve(pairs);
  for (size_t i = 0; i < pairs; ++i) results.push_back(queue->Pop());

  // Going by the level list instead of the results keeps the trace in level order, whatever order
  // the replies arrived in.
  for (const std::string& level : levels) {
    std::set<std::string> names;
    std::vector<std::string> via;
    for (const NSResult& r : results) {
      // Failures, name errors and aliases without name servers all leave NSRecords empty, so Err
      // need not be looked at.
      if (r.LabelLevel != level || r.NSRecords.empty()) continue;
      names.insert(r.NSRecords.begin(), r.NSRecords.end());
      via.push_back(r.Resolver);
    }
    if (via.empty()) {
      trace.Write("[dns]   " + Escape(level) + " NS: (none)\n");
      continue;
    }
    trace.Write("[dns]   " + Escape(level) +
                " NS: " + JoinEscaped(std::vector<std::string>(names.begin(), names.end()), ", ") +
                " (via " + Join(sortedDedup(via), ", ") + ")\n");
  }
  return results;
}

std::optional<AuthoritativeNS> SelectAuthoritativeNS(const std::vector<NSResult>& results) {
  std::map<std::string, std::set<std::string>> levels;  // level -> its nsSet
  for (const NSResult& r : results) {
    // Skipping here keeps empty sets out of the map, so whichever level is chosen has at least one
    // name server.
    if (r.NSRecords.empty()) continue;
    levels[r.LabelLevel].insert(r.NSRecords.begin(), r.NSRecords.end());
  }
  if (levels.empty()) return std::nullopt;

  // The map visits levels in ascending byte order, so among levels of equal depth the last
  // one visited is the one that sorts last.
  auto best = levels.begin();
  for (auto it = levels.begin(); it != levels.end(); ++it) {
    // With "a.test" and "b.test", both 2 labels deep, >= moves `best` on to "b.test"; a plain >
    // would stay at the first.
    if (labelCount(it->first) >= labelCount(best->first)) best = it;
  }
  return AuthoritativeNS{.Zone = best->first,
                         .Nameservers = {best->second.begin(), best->second.end()}};
}

Result<std::string> resolveNSHostname(const Context& ctx, const std::string& nameserver,
                                      const std::vector<std::string>& resolvers,
                                      std::chrono::nanoseconds timeout) {
  const std::string name(WithoutFinalDot(nameserver));
  if (IsIPLiteral(name)) return name;
  if (auto split = SplitHostPort(name); split && IsIPLiteral(split->host)) return name;

  for (const std::string& resolver : resolvers) {
    // A fresh deadline for each resolver: three silent ones can take three times `timeout`, unless
    // ctx ends sooner.
    auto [qctx, cancel] = WithTimeout(ctx, timeout);
    auto ips = queryA(qctx, resolver, name, timeout);
    cancel();
    if (ips && !ips->empty()) return ips->front();
  }
  return Fail("could not resolve NS hostname " + Quote(name) + " via any resolver");
}

Result<AuthoritativeAnswer> QueryAuthoritative(const Context& ctx, TextSink& trace,
                                               const AuthoritativeNS& authority,
                                               const std::string& hostname,
                                               std::chrono::nanoseconds timeout,
                                               const std::vector<std::string>& resolvers) {
  // Refused before any name server is looked up.
  if (auto canonical = CanonicalQueryName(hostname); !canonical) {
    return Fail(std::move(canonical.error()));
  }

  for (const std::string& nameserver : authority.Nameservers) {
    auto address = resolveNSHostname(ctx, nameserver, resolvers, timeout);
    if (!address) continue;
    // Written after the lookup and before the query, so a name server without an address leaves no
    // line, while one that fails to answer does.
    trace.Write("[dns] Stage 2: Querying " + Escape(WithoutFinalDot(nameserver)) + " (" +
                Escape(*address) + ") for " + Escape(hostname) + " A (RD=0)\n");

    // No header flag at all: recursion is not desired from an authority.
    auto reply = exchange(
        ctx, *address,
        {.name = hostname, .type = kTypeA, .flags = 0x0000, .what = "authoritative A query"},
        timeout);
    // A refusal concerns the query itself, which would be the same for the next name server, so it
    // ends the stage. Other failures belong to this server alone.
    if (!reply && reply.error().refused) return Fail(std::move(reply.error().error));
    if (!reply) continue;

    auto answer = ReadAuthoritativeResponse(reply->bytes, reply->id);
    if (!answer) continue;
    return AuthoritativeAnswer{std::move(answer->Addresses), std::move(answer->CNAMETarget),
                               nameserver};
  }
  return Fail("all authoritative nameservers for zone " + Escape(authority.Zone) +
              " are unreachable or returned empty responses");
}

}  // namespace tavik
