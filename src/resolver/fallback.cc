/*
 * Looks up A records through one server, or through a pool in a race. ParallelAFallback starts a
 * task per resolver, and each runs askResolver, which calls queryA and packs its outcome into an
 * aResult. The results meet in a shared queue that the calling thread reads in order of arrival
 * until one carries addresses. An error is wrapped only once the loop has run out of results.
 */
#include "resolver/fallback.h"

#include <memory>
#include <utility>

#include "base/text.h"
#include "resolver/dnswire.h"
#include "resolver/exchange.h"
#include "resolver/queue.h"
#include "resolver/response.h"
#include "resolver/task.h"

namespace tavik {
namespace {

using Addresses = std::vector<std::string>;

// The body of one fallback task: one resolver asked under its own deadline.
aResult askResolver(const Context& parent, const std::string& resolver, const std::string& hostname,
                    std::chrono::nanoseconds timeout) {
  aResult result{resolver, {}, std::nullopt};
  // The deadline counts from when the task runs, not from the call, and a cancelled parent still
  // reaches the query through ctx.
  auto [ctx, cancel] = WithTimeout(parent, timeout);
  auto ips = queryA(ctx, resolver, hostname, timeout);
  if (ips) {
    result.IPs = std::move(*ips);
  } else {
    result.Err = std::move(ips.error());
  }
  return result;
}

}  // namespace

Result<Addresses> queryA(const Context& ctx, const std::string& server, const std::string& hostname,
                         std::chrono::nanoseconds timeout) {
  auto reply = ExchangeQuery(
      ctx, server,
      {.name = hostname, .type = kTypeA, .flags = kFlagRecursionDesired, .what = "A query"},
      timeout);
  // The refused flag is dropped here: callers see only the error.
  if (!reply) return Fail(std::move(reply.error().error));
  return ReadAResponse(reply->bytes, reply->id, hostname);
}

Result<Addresses> ParallelAFallback(const Context& ctx, TextSink& trace,
                                    const std::vector<std::string>& resolvers,
                                    const std::string& hostname, std::chrono::nanoseconds timeout) {
  // Escaped for messages and trace only; the tasks get the name as given.
  const std::string shown = Escape(hostname);
  if (resolvers.empty()) return Fail("no resolvers available for fallback A lookup of " + shown);

  auto queue = MakeResultQueue<aResult>(resolvers.size());
  trace.Write("[dns] Stage 3: Parallel A fallback for " + shown + " (" +
              std::to_string(resolvers.size()) + " resolvers)\n");
  for (const std::string& resolver : resolvers) {
    StartTask<aResult>(
        queue,
        [ctx, resolver, hostname, timeout] {
          return askResolver(ctx, resolver, hostname, timeout);
        },
        aResult{resolver, {}, TaskOutOfMemory()});
  }

  std::optional<Error> latest;
  // Pops at most one result per resolver, so every task must deliver exactly one, failures
  // included.
  for (size_t i = 0; i < resolvers.size(); ++i) {
    aResult result = queue->Pop();
    if (!result.Err && !result.IPs.empty()) {
      trace.Write("[dns]   " + result.Resolver + " → " + Join(result.IPs, ", ") + "\n");
      return std::move(result.IPs);
    }
    if (result.Err) {
      // Recognised by the message text, so rewording that error changes what the trace shows.
      const bool nxdomain = result.Err->message().find("NXDOMAIN") != std::string::npos;
      trace.Write("[dns]   " + result.Resolver + " → " + (nxdomain ? "NXDOMAIN" : "error") + "\n");
      latest = std::move(result.Err);
    }
  }
  if (latest) return FailWrap("all resolvers failed for " + shown, std::move(*latest));
  return Fail("no resolver returned A records for " + shown);
}

}  // namespace tavik
