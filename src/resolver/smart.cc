/*
 * Resolves a host name through two functions that call each other: resolveDefault finds the zone
 * and hands over to resolveAuthoritative, which calls resolveDefault again for an alias target,
 * one hop deeper. The pool and the local servers are settled once, in resolveDefaultEntry, and
 * travel unchanged through the passes. A disagreement with the local servers is an ordinary Stage
 * 2 error, so Stage 3 still runs after it. Errors travel outward the same way: a failed alias pass
 * makes the pass above it try Stage 3 for its own name.
 */
#include "resolver/smart.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "resolver/dnswire.h"
#include "resolver/fallback.h"
#include "resolver/local_servers.h"
#include "resolver/parse.h"
#include "resolver/pool.h"
#include "resolver/queue.h"
#include "resolver/splithorizon.h"
#include "resolver/task.h"

namespace tavik {
namespace {

// The outcome of the cross-check task.
struct shOut {
  // Empty stands for no local answer, whatever the reason; resolveAuthoritative then skips Stage
  // 2.5 without a trace line.
  std::vector<std::string> localIPs;
  // Read only when localIPs is not empty; it names the source in the trace and in the conflict
  // message.
  std::string localSrc;
};

using CrossCheckQueue = std::shared_ptr<ResultQueue<shOut>>;

// Starts the cross-check on a task of its own, like the fallback's. It may finish long after
// the pass that started it has given up on it, even after the command is done: nothing waits
// for it at exit. A cross-check that ran out of memory found no local answer.
CrossCheckQueue startCrossCheck(const Context& ctx, const std::vector<std::string>& locals,
                                const std::string& hostname, std::chrono::nanoseconds timeout) {
  auto queue = MakeResultQueue<shOut>(1);
  // The captures are copies because the task can outlive the caller's variables. In an alias pass,
  // for example, `hostname` refers to the CNAMETarget inside the answer of the pass above, which
  // is gone once that pass returns.
  StartTask<shOut>(
      queue,
      [ctx, locals, hostname, timeout] {
        LocalAnswer local = queryLocalResolvers(ctx, locals, hostname, timeout);
        return shOut{std::move(local.IPs), std::move(local.Source)};
      },
      shOut{});
  return queue;
}

// Both names can come out of DNS replies, the host name when it is an alias target, so they are
// escaped before they reach the trace. The text gets no private-TLD hint and is normally seen only
// behind "Stage 2 failed: ", since Stage 3 follows.
Error conflictError(const std::string& hostname, const AuthoritativeAnswer& authoritative,
                    const shOut& local) {
  return Error("conflicting DNS answers for " + Escape(hostname) + "\n  Authoritative (" +
               Escape(authoritative.Nameserver) + "): " + Join(authoritative.Addresses, ", ") +
               "\n  Local resolver (" + local.localSrc + "): " + Join(local.localIPs, ", ") +
               "\n  The hostname resolves to different IPs depending on the DNS source."
               "\n  Use -server local to trust your internal DNS, or -server <ip> to choose "
               "explicitly.");
}

}  // namespace

Result<std::vector<std::string>> resolveDefaultEntry(const std::string& hostname,
                                                     std::chrono::nanoseconds timeout,
                                                     NetworkDiscoverer& discoverer,
                                                     TextSink& trace) {
  return resolveDefaultEntry(hostname, timeout, discoverer, trace, [](const NetworkInfo& info) {
    return BuildResolverPool("default", "", info);
  });
}

Result<std::vector<std::string>> resolveDefaultEntry(const std::string& hostname,
                                                     std::chrono::nanoseconds timeout,
                                                     NetworkDiscoverer& discoverer, TextSink& trace,
                                                     const ResolverPoolBuilder& buildPool) {
  // A failed discovery still returns what it found before the failing step; with no DNS
  // servers the pool is the public resolvers alone and no cross-check takes place.
  NetworkInfo info = discoverer.Discover().first;
  const std::vector<std::string> pool = buildPool(info);
  trace.Write("[dns] Resolver pool: [" + Join(pool, ", ") + "]\n");
  // The timeout goes on as given, zero included; each pass puts it through effectiveTimeout
  // itself.
  return resolveDefault(hostname, pool, info.DNSServers, 0, timeout, trace);
}

Result<std::vector<std::string>> resolveDefault(const std::string& hostname,
                                                const std::vector<std::string>& pool,
                                                const std::vector<std::string>& localResolvers,
                                                int depth, std::chrono::nanoseconds timeout,
                                                TextSink& trace) {
  // Refused before anything is traced or asked. The user's name has depth 0, so depths 0 to 10
  // run, eleven passes for ten hops, and depth 11 fails here.
  if (depth > kMaxCNAMEDepth) {
    return Fail("CNAME chain depth exceeded for " + Escape(hostname) + " (max " +
                std::to_string(kMaxCNAMEDepth) +
                " hops): probable CNAME loop or misconfigured zone");
  }
  // Each stage below gets this whole value and not what is left of it, so a pass, and a CNAME
  // chain even more, can last longer than one timeout.
  const std::chrono::nanoseconds t = effectiveTimeout(timeout);

  const std::vector<std::string> levels = ExtractLabelLevels(hostname);
  trace.Write("[dns] Stage 1: NS fan-out for " + Escape(hostname) + " (" +
              std::to_string(levels.size()) + " levels \u00D7 " + std::to_string(pool.size()) +
              " resolvers = " + std::to_string(levels.size() * pool.size()) + " queries)\n");
  const std::vector<NSResult> found = ParallelNSFanOut(Background(), trace, pool, levels, t);

  if (auto authority = SelectAuthoritativeNS(found)) {
    trace.Write("[dns] Selected authority: " + Escape(authority->Zone) + " \u2192 " +
                JoinEscaped(authority->Nameservers, ", ") + "\n");
    auto answer = resolveAuthoritative(Background(), *authority, hostname, pool, depth,
                                       localResolvers, t, trace);
    // Success may also come from a deeper pass, when the authority answered with an alias.
    if (answer) return answer;
    trace.Write("[dns] Stage 2 failed: " + answer.error().message() + "\n");
    trace.Write("[dns] Falling back to Stage 3 parallel A queries\n");
  } else {
    trace.Write("[dns] Stage 1: No NS records found at any level\n");
  }

  auto fallback = ParallelAFallback(Background(), trace, pool, hostname, t);
  if (fallback) return fallback;
  // Only the Stage 3 error is returned; that of Stage 2 has been traced above and is dropped.
  return Fail(addPrivateTLDHint(hostname, std::move(fallback.error())));
}

Result<std::vector<std::string>> resolveAuthoritative(
    const Context& ctx, const AuthoritativeNS& authority, const std::string& hostname,
    const std::vector<std::string>& pool, int depth, const std::vector<std::string>& localResolvers,
    std::chrono::nanoseconds timeout, TextSink& trace) {
  const std::chrono::nanoseconds t = effectiveTimeout(timeout);
  // Started first, so that the local queries overlap the authoritative ones.
  CrossCheckQueue crossCheck;
  if (!localResolvers.empty()) crossCheck = startCrossCheck(ctx, localResolvers, hostname, t);

  auto answer = QueryAuthoritative(ctx, trace, authority, hostname, t, pool);
  if (!answer) return Fail(addPrivateTLDHint(hostname, std::move(answer.error())));
  // Tested before the queue is read: the running cross-check is about the alias, not its target,
  // so it is left uncollected and the deeper pass starts one for the target.
  if (!answer->CNAMETarget.empty()) {
    return resolveDefault(answer->CNAMETarget, pool, localResolvers, depth + 1, timeout, trace);
  }
  // The move is spelled out because a member of `answer` is not moved implicitly on return.
  if (!crossCheck) return std::move(answer->Addresses);

  const shOut local = crossCheck->Pop();
  if (local.localIPs.empty()) return std::move(answer->Addresses);

  trace.Write("[dns] Stage 2.5: Split-horizon cross-check against local resolvers [" +
              Join(localResolvers, ", ") + "]\n");
  // Compared as sets, so order and repeats don't count: .10, .11 equals .11, .10, .11. The
  // authoritative list is the one returned.
  if (ipSetsEqual(answer->Addresses, local.localIPs)) {
    trace.Write("[dns]   " + local.localSrc + " \u2192 " + Join(local.localIPs, ", ") +
                " (matches authoritative)\n");
    trace.Write("[dns] No conflict detected\n");
    return std::move(answer->Addresses);
  }
  trace.Write("[dns]   " + local.localSrc + " \u2192 " + Join(local.localIPs, ", ") +
              " (differs from authoritative " + Join(answer->Addresses, ", ") + ")\n");
  trace.Write("[dns] CONFLICT: authoritative and local resolvers disagree\n");
  return Fail(conflictError(hostname, *answer, local));
}

Error addPrivateTLDHint(const std::string& hostname, Error err) {
  const std::string_view name = WithoutFinalDot(hostname);
  // For "intranet.Corp." the label is "corp"; a name without a dot is its own label; "x.corp.."
  // still ends in a dot after one is dropped, so its label is empty and gets no hint.
  const size_t dot = name.rfind('.');
  const std::string label = ToLower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  if (!isPrivateTLD(label)) return err;
  std::string message = err.message();
  message += "\n  Hint: the hostname uses a private TLD (." + label +
             "). Try specifying an internal DNS server:\n        tavik add -host " +
             Escape(hostname) + " -server <internal-dns-ip>";
  // `err` is moved in as the cause, so a caller can still ask for its kind; its message had to be
  // copied before this.
  return Error(std::move(message), std::move(err));
}

}  // namespace tavik
