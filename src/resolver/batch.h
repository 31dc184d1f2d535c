// The names of one command resolved side by side: a few worker threads take the names in
// list order, and the calling thread hands each result on in that same order, so that what
// a caller sees is what resolving them one after another gives, only sooner.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "resolver/task.h"

namespace tavik {

// The most names resolved at once. Ten or twenty names cost about one that way, while a
// name in Stage 1 of the smart default holds levels x resolvers sockets and threads at once
// (a three-label name with three local servers: 18), so sixteen names stay within a few
// hundred of each, well inside the default limits of both systems.
inline constexpr size_t kMaxNamesInFlight = 16;

// How many of `names` to resolve at once in `mode` when the process may hold
// `descriptorLimit` descriptors (nothing: no such limit, as on Windows). Half the limit is
// left for everything else, among it the tasks of finished names that nobody waits for;
// each name is counted at its most sockets at once: one in the direct modes, Stage 1's
// levels x resolvers in the smart default (with up to three local servers). At least one,
// at most kMaxNamesInFlight.
size_t NamesInFlight(const std::vector<std::string>& names, const std::string& mode,
                     std::optional<size_t> descriptorLimit);

// Runs work(0) ... work(count - 1) on at most `inFlight` worker threads, each job once, taken
// in order, and calls deliver(i) on the calling thread as soon as job i and every job before
// it are done, in order. With one in flight, or when no thread can be had, the calling
// thread runs each job and delivers it before the next, with no thread at all. A job that
// throws stops new jobs from starting; once the jobs under way are done, the exception is
// rethrown where that job would have been delivered. Returns only when no worker touches
// `work` any more.
void RunInOrder(size_t count, size_t inFlight, const std::function<void(size_t)>& work,
                const std::function<void(size_t)>& deliver,
                ThreadStarter start = StartDetachedWorker);

}  // namespace tavik
