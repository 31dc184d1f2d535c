#include "resolver/task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace tavik {
namespace {

struct Outcome {
  std::string text;
  std::thread::id ranOn;
};

void NoThreads(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}
void NoMemoryForAThread(std::function<void()>) { throw std::bad_alloc(); }

// Every way a task can go delivers exactly one outcome, and none ends the process: the body's
// own result, or the failure prepared for it when the body runs out of memory, on a thread
// of its own or, when none can be had, on the caller's.
TEST(StartTaskTest, DeliversOneOutcomeWhateverHappens) {
  struct Case {
    std::string name;
    ThreadStarter start;
    bool bodyThrows;
    std::string want;
    bool onCaller;
  };
  const Case cases[] = {
      {"a thread of its own", StartDetachedThread, false, "done", false},
      {"out of memory in the body", StartDetachedThread, true, "failed", false},
      {"no thread", NoThreads, false, "done", true},
      {"no memory for a thread", NoMemoryForAThread, false, "done", true},
      {"no thread, and out of memory in the body", NoThreads, true, "failed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto queue = MakeResultQueue<Outcome>(1);
    const bool throws = c.bodyThrows;
    StartTask<Outcome>(
        queue,
        [throws] {
          if (throws) throw std::bad_alloc();
          return Outcome{"done", std::this_thread::get_id()};
        },
        Outcome{"failed", {}}, c.start);
    const Outcome got = queue->Pop();
    EXPECT_EQ(got.text, c.want);
    if (!c.bodyThrows) {
      EXPECT_EQ(got.ranOn == std::this_thread::get_id(), c.onCaller);
    }
    EXPECT_EQ(queue->TryPop().has_value(), false);
  }
}

// Waves of short tasks started at once, as the parallel stages start them: each wave begins
// while the threads of the last are still ending, and every task delivers. (Detached threads
// of the Windows C++ runtime crashed this way on a loaded machine.)
TEST(StartTaskTest, WavesOfShortTasksAllDeliver) {
  constexpr int kWaves = 300;
  constexpr int kTasks = 16;
  for (int wave = 0; wave < kWaves; ++wave) {
    auto queue = MakeResultQueue<int>(kTasks);
    for (int i = 0; i < kTasks; ++i)
      StartTask<int>(
          queue, [i] { return i; }, -1);
    // A task that never runs would leave its wave waiting: only that reaches the deadline.
    auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(60));
    int sum = 0;
    for (int i = 0; i < kTasks; ++i) {
      Result<int> got = queue->Pop(ctx);
      ASSERT_TRUE(got) << "wave " << wave << ": " << got.error().message();
      sum += *got;
    }
    ASSERT_EQ(sum, kTasks * (kTasks - 1) / 2) << "wave " << wave;
  }
}

// A task thread that has finished its task takes the next one: a stage's tasks do not each
// start and end a thread. A thread's own counter tells a reused thread from a new one.
TEST(StartTaskTest, ALaterTaskRunsOnAThreadAnEarlierOneLeftIdle) {
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(60));
  // The thread that delivered may not be idle yet when the next task starts: try again.
  for (;;) {
    auto queue = MakeResultQueue<int>(1);
    StartTask<int>(
        queue,
        [] {
          thread_local int tasksRunHere = 0;
          return ++tasksRunHere;
        },
        -1);
    Result<int> ran = queue->Pop(ctx);
    ASSERT_TRUE(ran) << "no task ran on a thread that had run one before";
    if (*ran > 1) break;
    ASSERT_EQ(*ran, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Tasks never wait for a busy thread: every task of a wave that runs until all of them run
// gets a thread of its own, however many threads earlier waves left idle.
TEST(StartTaskTest, EveryTaskOfAWaveRunsAtOnce) {
  struct Gathering {
    std::mutex mu;
    std::condition_variable all;
    int arrived = 0;
  };
  for (const int tasks : {8, 40}) {
    SCOPED_TRACE(tasks);
    auto gathering = std::make_shared<Gathering>();
    auto queue = MakeResultQueue<bool>(static_cast<size_t>(tasks));
    for (int i = 0; i < tasks; ++i) {
      StartTask<bool>(
          queue,
          [gathering, tasks] {
            std::unique_lock lock(gathering->mu);
            ++gathering->arrived;
            gathering->all.notify_all();
            return gathering->all.wait_for(lock, std::chrono::seconds(60),
                                           [&] { return gathering->arrived == tasks; });
          },
          false);
    }
    for (int i = 0; i < tasks; ++i) EXPECT_TRUE(queue->Pop()) << "a task waited for another";
  }
}

// What a task holds (its queue, its context, its copies) goes when it ends, not when its
// thread takes the next task.
TEST(StartTaskTest, AnEndedTaskLetsGoOfWhatItHeld) {
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  auto queue = MakeResultQueue<int>(1);
  StartTask<int>(
      queue, [held = std::move(held)] { return *held; }, -1);
  EXPECT_EQ(queue->Pop(), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tavik
