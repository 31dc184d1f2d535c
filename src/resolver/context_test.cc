#include "resolver/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tavik {
namespace {

using std::chrono::milliseconds;

void ExpectCanceled(const Context& ctx) {
  EXPECT_TRUE(ctx.Done());
  auto err = ctx.Err();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "context canceled");
  EXPECT_EQ(err->kind(), ErrorKind::kCanceled);
}

void ExpectTimedOut(const Context& ctx) {
  EXPECT_TRUE(ctx.Done());
  auto err = ctx.Err();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "context deadline exceeded");
  EXPECT_EQ(err->kind(), ErrorKind::kTimeout);
}

TEST(ContextTest, BackgroundHasNoDeadlineAndIsNeverDone) {
  const Context ctx = Background();
  EXPECT_FALSE(ctx.Deadline().has_value());
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Err().has_value());
}

TEST(ContextTest, DerivedDeadlineIsTheEarlierOfParentsAndOwn) {
  const auto before = MonoClock::now();
  auto [parent, release_parent] = WithTimeout(Background(), std::chrono::seconds(10));
  const auto after = MonoClock::now();
  ASSERT_TRUE(parent.Deadline().has_value());
  EXPECT_GE(*parent.Deadline(), before + std::chrono::seconds(10));
  EXPECT_LE(*parent.Deadline(), after + std::chrono::seconds(10));

  auto [shorter, release_shorter] = WithTimeout(parent, std::chrono::seconds(1));
  EXPECT_LT(*shorter.Deadline(), *parent.Deadline());
  auto [longer, release_longer] = WithTimeout(parent, std::chrono::seconds(100));
  EXPECT_EQ(longer.Deadline(), parent.Deadline());
  auto [cancelable, release_cancelable] = WithCancel(parent);
  EXPECT_EQ(cancelable.Deadline(), parent.Deadline());
}

TEST(ContextTest, TimeoutsThatCannotBeRepresentedAreClamped) {
  auto [past, release_past] = WithTimeout(Background(), milliseconds(-5));
  ExpectTimedOut(past);
  auto [zero, release_zero] = WithTimeout(Background(), MonoClock::duration::zero());
  ExpectTimedOut(zero);
  auto [endless, release_endless] = WithTimeout(Background(), MonoClock::duration::max());
  EXPECT_FALSE(endless.Deadline().has_value());
  EXPECT_FALSE(endless.Done());
}

// Not done before the deadline (one that no pause of a loaded machine reaches), done after.
TEST(ContextTest, DeadlinePassing) {
  auto [later, cancel_later] = WithTimeout(Background(), std::chrono::hours(1));
  EXPECT_FALSE(later.Done());
  EXPECT_FALSE(later.Err().has_value());
  auto [ctx, cancel] = WithTimeout(Background(), milliseconds(30));
  std::this_thread::sleep_for(milliseconds(40));
  ExpectTimedOut(ctx);
}

// Cancelling reaches down the tree, never up or sideways.
TEST(ContextTest, CancellationReachesDescendantsOnly) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithTimeout(parent, std::chrono::seconds(10));
  auto [sibling, cancel_sibling] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);

  cancel_child();
  ExpectCanceled(child);
  ExpectCanceled(grandchild);
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());

  cancel_parent();
  ExpectCanceled(parent);
  ExpectCanceled(sibling);
}

// Whichever of deadline and cancellation came first is the answer, and it stays.
TEST(ContextTest, ErrKeepsTheFirstReason) {
  auto [expired, cancel_expired] = WithTimeout(Background(), milliseconds(10));
  std::this_thread::sleep_for(milliseconds(20));
  cancel_expired();
  ExpectTimedOut(expired);

  // Cancelled before its deadline, which then passes. Which came first is known only after
  // the cancel: a try that a loaded machine paused past the deadline in between is not one.
  for (int attempt = 1;; ++attempt) {
    auto [parent, cancel_parent] = WithCancel(Background());
    auto [child, cancel_child] = WithTimeout(parent, milliseconds(20));
    cancel_parent();
    if (MonoClock::now() >= *child.Deadline()) {
      ASSERT_LT(attempt, 20) << "never cancelled before the deadline";
      continue;
    }
    std::this_thread::sleep_until(*child.Deadline() + milliseconds(10));
    ExpectCanceled(child);
    break;
  }
}

TEST(ContextTest, ReleaseFollowsOwnership) {
  Context kept;
  {
    auto derived = WithTimeout(Background(), std::chrono::seconds(10));
    kept = derived.context;
  }
  ExpectCanceled(kept);  // released when its owner went out of scope

  auto [ctx, cancel] = WithCancel(Background());
  CancelFunc moved = std::move(cancel);
  cancel();  // NOLINT(bugprone-use-after-move): the moved-from release does nothing
  EXPECT_FALSE(ctx.Done());

  auto [other, cancel_other] = WithCancel(Background());
  moved = std::move(cancel_other);  // the assignment releases what it held before
  ExpectCanceled(ctx);
  EXPECT_FALSE(other.Done());
  moved();
  moved();  // a second release is harmless
  ExpectCanceled(other);
}

// Many tasks derive from and watch one parent while it is cancelled; run under
// ThreadSanitizer this checks that derivation, release and polling race safely.
TEST(ContextTest, ConcurrentDerivationAndCancellation) {
  auto [parent, cancel_parent] = WithCancel(Background());
  std::atomic<int> saw_done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&parent, &saw_done] {
      for (;;) {
        auto [ctx, cancel] = WithTimeout(parent, std::chrono::seconds(10));
        if (ctx.Done()) {
          if (auto err = ctx.Err(); err && err->kind() == ErrorKind::kCanceled) ++saw_done;
          return;
        }
        cancel();
      }
    });
  }
  std::this_thread::sleep_for(milliseconds(20));
  cancel_parent();
  for (auto& t : threads) t.join();
  EXPECT_EQ(saw_done.load(), 16);
}

}  // namespace
}  // namespace tavik
