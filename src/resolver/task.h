// The tasks of the resolver's parallel stages. Each task owns copies of everything it reads
// and hands its one result back through a ResultQueue with a slot for it, so it may outlive
// the call that started it, and whoever waits for one result per task always gets it: when no
// thread can be had the task runs on the calling thread instead, and when its body runs out of
// memory a failure prepared beforehand is delivered in place of its result.
#pragma once

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "base/error.h"
#include "resolver/queue.h"

namespace tavik {

// Runs `run` on a thread that does nothing else meanwhile: one that an earlier task left idle,
// or else a new one. Throws (std::system_error, std::bad_alloc) when no thread can be had.
// Tests put starters of their own in its place. The threads are kept for the process's
// lifetime: a stage of ten names side by side starts over a hundred tasks within a few
// milliseconds, and starting and ending a thread for each cost more than their queries.
using ThreadStarter = void (*)(std::function<void()> run);
void StartDetachedThread(std::function<void()> run);
// A new detached thread for StartDetachedThread, one per platform. It has a small stack: a
// task asks one server and reads one reply.
void StartNewTaskThread(std::function<void()> run);
// The same with the system's usual stack, for a thread that runs a whole resolution.
void StartDetachedWorker(std::function<void()> run);

// The error of a task whose body ran out of memory.
Error TaskOutOfMemory();

// Starts `body` as a task that delivers its result into `queue`, or `failure` when the body
// throws std::bad_alloc. The body and the failure are made here, on the calling thread, so
// that nothing the task must deliver needs memory it may not get.
template <typename T>
void StartTask(const std::shared_ptr<ResultQueue<T>>& queue, std::function<T()> body, T failure,
               ThreadStarter start = StartDetachedThread) {
  struct Task {
    std::shared_ptr<ResultQueue<T>> queue;
    std::function<T()> body;
    T failure;

    void Run() {
      std::optional<T> result;
      try {
        result.emplace(body());
      } catch (const std::bad_alloc&) {
        // `failure` goes instead.
      }
      // The queue has a slot for this task, so this neither waits nor allocates.
      (void)queue->Push(result ? std::move(*result) : std::move(failure));
    }
  };
  auto task = std::make_shared<Task>(Task{queue, std::move(body), std::move(failure)});
  try {
    start([task] { task->Run(); });
  } catch (const std::exception&) {
    // No thread to be had: the task runs here, which only makes its stage slower.
    task->Run();
  }
}

}  // namespace tavik
