#include "resolver/task.h"

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace tavik
