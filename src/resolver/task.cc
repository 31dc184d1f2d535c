#include "resolver/task.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace tavik {
namespace {

// The task threads that have finished a task wait here for the next one. A task never waits
// for a thread that is busy: it goes to an idle one or gets a new one, so the tasks of a
// stage still run side by side, and there are never more threads than tasks were ever
// under way at once.
class TaskThreads {
 public:
  void Start(std::function<void()> run) {
    {
      std::lock_guard lock(mu_);
      if (idle_ > jobs_.size()) {
        jobs_.push_back(std::move(run));
        wake_.notify_one();
        return;
      }
    }
    // The thread's own start routine keeps this closure as long as the thread lives: the
    // task is taken out of it, so that it goes when it ends.
    StartNewTaskThread(
        [this, first = std::move(run)]() mutable { Serve(std::exchange(first, nullptr)); });
  }

 private:
  [[noreturn]] void Serve(std::function<void()> job) {
    for (;;) {
      job();
      // What the task held (its queue, its context) goes now, not when the thread is next used.
      job = nullptr;
      std::unique_lock lock(mu_);
      ++idle_;
      wake_.wait(lock, [this] { return !jobs_.empty(); });
      --idle_;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // never more than idle_: each has a thread waiting
  size_t idle_ = 0;
};

}  // namespace

void StartDetachedThread(std::function<void()> run) {
  // Never destroyed: at exit, tasks that nobody waits for may still be running on its threads.
  static TaskThreads* const threads = new TaskThreads;
  threads->Start(std::move(run));
}

Error TaskOutOfMemory() { return Error("out of memory"); }

}  // namespace tavik
