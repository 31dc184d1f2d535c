// A bounded queue that carries results from parallel tasks back to the task that started
// them. It is sized for every result the tasks can deliver, so a producer never waits; its
// slots are made when it is, so that delivering never allocates and a task that ran out of
// memory can still hand over its failure; and it is owned jointly (MakeResultQueue gives a
// shared_ptr) because the tasks that lost a race deliver after their caller has returned and
// dropped its reference.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "resolver/context.h"

namespace tavik {

template <typename T>
class ResultQueue {
 public:
  explicit ResultQueue(size_t capacity) : slots_(capacity) {}
  ResultQueue(const ResultQueue&) = delete;
  ResultQueue& operator=(const ResultQueue&) = delete;

  size_t capacity() const { return slots_.size(); }

  // Adds a result without ever blocking. A full queue means it was sized too small for its
  // producers; the value is then dropped and false returned, rather than stalling a task
  // that nobody may be waiting for any more.
  bool Push(T value) {
    {
      std::lock_guard lock(mu_);
      if (count_ == slots_.size()) return false;
      slots_[(head_ + count_) % slots_.size()].emplace(std::move(value));
      ++count_;
    }
    ready_.notify_one();
    return true;
  }

  // Takes the oldest result, waiting as long as it takes.
  T Pop() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return count_ > 0; });
    return TakeLocked();
  }

  // Takes the oldest result, or gives up with the context's error once it is done. A result
  // that is already there is taken even from a done context.
  Result<T> Pop(const Context& ctx) {
    std::unique_lock lock(mu_);
    while (count_ == 0) {
      if (auto err = ctx.Err()) return std::unexpected(std::move(*err));
      // Cancellation is not signalled to waiters, so sleep in short slices, never past the
      // deadline.
      auto until = MonoClock::now() + kContextPollInterval;
      if (auto deadline = ctx.Deadline()) until = std::min(until, *deadline);
      ready_.wait_until(lock, until);
    }
    return TakeLocked();
  }

  // Takes the oldest result if there is one.
  std::optional<T> TryPop() {
    std::lock_guard lock(mu_);
    if (count_ == 0) return std::nullopt;
    return TakeLocked();
  }

 private:
  T TakeLocked() {
    T value = std::move(*slots_[head_]);
    slots_[head_].reset();
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return value;
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<std::optional<T>> slots_;  // a ring of count_ results from head_ on
  size_t head_ = 0;
  size_t count_ = 0;
};

template <typename T>
std::shared_ptr<ResultQueue<T>> MakeResultQueue(size_t capacity) {
  return std::make_shared<ResultQueue<T>>(capacity);
}

}  // namespace tavik
