#include "resolver/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testing/cancelable.h"

namespace tavik {
namespace {

using std::chrono::milliseconds;

TEST(ResultQueueTest, KeepsOrderAndRefusesRatherThanBlocksWhenFull) {
  ResultQueue<std::string> queue(2);
  EXPECT_TRUE(queue.Push("a"));
  EXPECT_TRUE(queue.Push("b"));
  EXPECT_FALSE(queue.Push("c"));
  EXPECT_EQ(queue.Pop(), "a");
  EXPECT_EQ(queue.TryPop(), "b");
  EXPECT_EQ(queue.TryPop(), std::nullopt);
}

// The race of a fallback: the caller takes the first result and returns; the losers deliver
// later into a queue that only they still hold. None of them may block or touch freed memory.
TEST(ResultQueueTest, ProducersOutliveTheConsumer) {
  constexpr int kProducers = 8;
  std::atomic<bool> consumer_gone{false};
  std::vector<std::thread> producers;
  {
    auto queue = MakeResultQueue<int>(kProducers);
    for (int i = 0; i < kProducers; ++i) {
      producers.emplace_back([queue, i, &consumer_gone] {
        while (i > 0 && !consumer_gone.load()) std::this_thread::sleep_for(milliseconds(1));
        EXPECT_TRUE(queue->Push(i));
      });
    }
    EXPECT_EQ(queue->Pop(), 0);
  }
  consumer_gone = true;
  for (auto& t : producers) t.join();
}

TEST(ResultQueueTest, PopWithContextWaitsForAResult) {
  auto queue = MakeResultQueue<int>(1);
  std::thread producer([queue] {
    std::this_thread::sleep_for(milliseconds(30));
    (void)queue->Push(7);
  });
  // Only a hang comes near the deadline, however slowly a loaded machine runs the producer.
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(60));
  auto got = queue->Pop(ctx);
  producer.join();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, 7);
}

TEST(ResultQueueTest, PopWithContextEndsWhenTheContextIsDone) {
  auto queue = MakeResultQueue<int>(1);

  // The clock is read before the deadline is set, so that the time measured cannot fall
  // short of the deadline's own.
  const auto start = MonoClock::now();
  auto [timed, cancel_timed] = WithTimeout(Background(), milliseconds(50));
  auto got = queue->Pop(timed);
  const auto elapsed = MonoClock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::kTimeout);
  EXPECT_GE(elapsed, milliseconds(50));
  // A Pop blind to the deadline would never return; the bound makes that a failure and
  // leaves a loaded machine its room.
  EXPECT_LT(elapsed, milliseconds(50) + std::chrono::seconds(10));

  auto derived = test::Cancelable();
  std::thread canceller([&derived] {
    std::this_thread::sleep_for(milliseconds(30));
    derived.cancel();
  });
  const Context& ctx = derived.context;
  got = queue->Pop(ctx);
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::kCanceled);

  // A result already there is still handed out.
  ASSERT_TRUE(queue->Push(3));
  got = queue->Pop(ctx);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 3);
}

}  // namespace
}  // namespace tavik
