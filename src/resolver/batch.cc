#include "resolver/batch.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "resolver/authority.h"
#include "resolver/parse.h"
#include "resolver/pool.h"

namespace tavik {
namespace {

// The local servers counted for each name in the smart default, beside the public ones:
// the resolver configuration on Linux names at most three that are used.
constexpr size_t kLocalServersCounted = 3;

// What the workers and the calling thread share. The workers are detached and may still be
// leaving after the last delivery, so they hold it jointly with the caller.
struct Jobs {
  std::mutex mu;
  std::condition_variable doneOne;
  size_t next = 0;   // the first job not yet taken
  size_t count = 0;  // no job at or past it is taken: lowered when a job throws
  std::vector<char> done;
  std::vector<std::exception_ptr> thrown;
  const std::function<void(size_t)>* work = nullptr;

  // Takes jobs until none is left; `work` is touched only while a job is taken.
  void Serve() {
    std::unique_lock lock(mu);
    while (next < count) {
      const size_t job = next++;
      lock.unlock();
      std::exception_ptr error;
      try {
        (*work)(job);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      done[job] = 1;
      if (error) {
        thrown[job] = error;
        count = std::min(count, job + 1);
      }
      doneOne.notify_all();
    }
  }
};

void runOneAfterAnother(size_t count, const std::function<void(size_t)>& work,
                        const std::function<void(size_t)>& deliver) {
  for (size_t i = 0; i < count; ++i) {
    work(i);
    deliver(i);
  }
}

}  // namespace

size_t NamesInFlight(const std::vector<std::string>& names, const std::string& mode,
                     std::optional<size_t> descriptorLimit) {
  if (!descriptorLimit) return kMaxNamesInFlight;
  size_t perName = 1;
  if (mode == kModeDefault || mode.empty()) {
    size_t levels = 1;
    for (const std::string& name : names)
      levels = std::max(levels, ExtractLabelLevels(name).size());
    perName = levels * (publicResolvers.size() + kLocalServersCounted);
  }
  return std::clamp<size_t>(*descriptorLimit / 2 / perName, 1, kMaxNamesInFlight);
}

void RunInOrder(size_t count, size_t inFlight, const std::function<void(size_t)>& work,
                const std::function<void(size_t)>& deliver, ThreadStarter start) {
  const size_t workers = std::min(count, inFlight);
  if (workers <= 1) return runOneAfterAnother(count, work, deliver);

  auto jobs = std::make_shared<Jobs>();
  jobs->count = count;
  jobs->done.assign(count, 0);
  jobs->thrown.assign(count, nullptr);
  jobs->work = &work;
  size_t started = 0;
  for (; started < workers; ++started) {
    try {
      start([jobs] { jobs->Serve(); });
    } catch (const std::exception&) {
      break;  // fewer in flight; none at all is handled below
    }
  }
  // No worker could be had: the calling thread resolves them as one after another does.
  if (started == 0) return runOneAfterAnother(count, work, deliver);

  // On every way out, the jobs still under way must end first: they use the caller's memory.
  struct Drain {
    Jobs& jobs;
    ~Drain() {
      std::unique_lock lock(jobs.mu);
      jobs.count = std::min(jobs.count, jobs.next);
      jobs.doneOne.wait(lock, [this] {
        return std::all_of(jobs.done.begin(),
                           jobs.done.begin() + static_cast<std::ptrdiff_t>(jobs.next),
                           [](char d) { return d != 0; });
      });
    }
  } drain{*jobs};
  for (size_t i = 0; i < count; ++i) {
    {
      std::unique_lock lock(jobs->mu);
      jobs->doneOne.wait(lock, [&] { return jobs->done[i] != 0; });
      if (jobs->thrown[i]) std::rethrow_exception(jobs->thrown[i]);
    }
    deliver(i);
  }
}

}  // namespace tavik
