// The single-server A lookup that every direct mode uses, and the last stage of the smart
// default: the same lookup sent to every resolver of the pool at once, where the first
// resolver that returns addresses wins.
//
// Tasks that lose the race outlive the call. Each one is a detached thread that owns
// everything it uses: copies of the resolver, the host name and the parent context (which
// keeps its own chain alive), and a share of the result queue. It never writes to the trace
// writer or the console. So a loser touches no memory of its caller, and the only object with
// static storage it touches is the random generator for its query ID, which is never
// destroyed: the process may end under it at any time. Nothing waits for the losers, each
// ends on its own within one timeout, and its late result is dropped with the queue.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sink.h"
#include "resolver/context.h"

namespace tavik {

// One recursive A query for `hostname` (with or without its final ".") at `server`, under
// `ctx`. On success the addresses in answer order, duplicates kept, never empty. Errors of
// the exchange itself come back unwrapped, as the transport words them; a name refused
// before sending reads "invalid hostname %q: ..." or "packing A query: ...", and the reply
// is judged by ReadAResponse (response.h).
Result<std::vector<std::string>> queryA(const Context& ctx, const std::string& server,
                                        const std::string& hostname,
                                        std::chrono::nanoseconds timeout);

// The outcome of one fallback task.
struct aResult {
  std::string Resolver;
  std::vector<std::string> IPs;
  std::optional<Error> Err;
};

// Asks every resolver at once, each task under its own context one `timeout` ahead of now,
// derived from `ctx`. Returns the addresses of the first resolver to answer with addresses,
// without waiting for the others. Traces (from the calling thread only) a stage line and one
// line per result read. Fails when there is no resolver and when every resolver failed
// (with the failure that arrived last); fallback_test.cc pins the texts of both.
Result<std::vector<std::string>> ParallelAFallback(const Context& ctx, TextSink& trace,
                                                   const std::vector<std::string>& resolvers,
                                                   const std::string& hostname,
                                                   std::chrono::nanoseconds timeout);

}  // namespace tavik
