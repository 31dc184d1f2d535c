#include "resolver/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testing/cancelable.h"

namespace tavik {
namespace {

using std::chrono::milliseconds;

void ExpectCanceled(const Context& ctx) {
  auto err = ctx.Err();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "context canceled");
  EXPECT_EQ(err->kind(), ErrorKind::kCanceled);
}

void ExpectTimedOut(const Context& ctx) {
  auto err = ctx.Err();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "context deadline exceeded");
  EXPECT_EQ(err->kind(), ErrorKind::kTimeout);
}

TEST(ContextTest, BackgroundHasNoDeadlineAndIsNeverDone) {
  const Context ctx = Background();
  EXPECT_FALSE(ctx.Deadline().has_value());
  EXPECT_FALSE(ctx.Err().has_value());
  EXPECT_FALSE(ctx.Err().has_value());
}

TEST(ContextTest, DerivedDeadlineIsTheEarlierOfParentsAndOwn) {
  const auto before = MonoClock::now();
  auto [parent, releaseParent] = WithTimeout(Background(), std::chrono::seconds(10));
  const auto after = MonoClock::now();
  ASSERT_TRUE(parent.Deadline().has_value());
  EXPECT_GE(*parent.Deadline(), before + std::chrono::seconds(10));
  EXPECT_LE(*parent.Deadline(), after + std::chrono::seconds(10));

  auto [shorter, releaseShorter] = WithTimeout(parent, std::chrono::seconds(1));
  EXPECT_LT(*shorter.Deadline(), *parent.Deadline());
  auto [longer, releaseLonger] = WithTimeout(parent, std::chrono::seconds(100));
  EXPECT_EQ(longer.Deadline(), parent.Deadline());
}

TEST(ContextTest, TimeoutsThatCannotBeRepresentedAreClamped) {
  auto [past, releasePast] = WithTimeout(Background(), milliseconds(-5));
  ExpectTimedOut(past);
  auto [zero, releaseZero] = WithTimeout(Background(), MonoClock::duration::zero());
  ExpectTimedOut(zero);
  auto [endless, releaseEndless] = WithTimeout(Background(), MonoClock::duration::max());
  EXPECT_FALSE(endless.Deadline().has_value());
  EXPECT_FALSE(endless.Err().has_value());
}

// Not done before the deadline (one that no pause of a loaded machine reaches), done after.
TEST(ContextTest, DeadlinePassing) {
  auto [later, cancelLater] = WithTimeout(Background(), std::chrono::hours(1));
  EXPECT_FALSE(later.Err().has_value());
  EXPECT_FALSE(later.Err().has_value());
  auto [ctx, cancel] = WithTimeout(Background(), milliseconds(30));
  std::this_thread::sleep_for(milliseconds(40));
  ExpectTimedOut(ctx);
}

// Cancelling reaches down the tree, never up or sideways.
TEST(ContextTest, CancellationReachesDescendantsOnly) {
  auto [parent, cancelParent] = test::Cancelable();
  auto [child, cancelChild] = WithTimeout(parent, std::chrono::seconds(10));
  auto [sibling, cancelSibling] = test::Cancelable(parent);
  auto [grandchild, cancelGrandchild] = test::Cancelable(child);

  cancelChild();
  ExpectCanceled(child);
  ExpectCanceled(grandchild);
  EXPECT_FALSE(parent.Err().has_value());
  EXPECT_FALSE(sibling.Err().has_value());

  cancelParent();
  ExpectCanceled(parent);
  ExpectCanceled(sibling);
}

// Whichever of deadline and cancellation came first is the answer, and it stays.
TEST(ContextTest, ErrKeepsTheFirstReason) {
  auto [expired, cancelExpired] = WithTimeout(Background(), milliseconds(10));
  std::this_thread::sleep_for(milliseconds(20));
  cancelExpired();
  ExpectTimedOut(expired);

  // Cancelled before its deadline, which then passes. Which came first is known only after
  // the cancel: a try that a loaded machine paused past the deadline in between is not one.
  for (int attempt = 1;; ++attempt) {
    auto [parent, cancelParent] = test::Cancelable();
    auto [child, cancelChild] = WithTimeout(parent, milliseconds(20));
    cancelParent();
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

  auto [ctx, cancel] = test::Cancelable();
  CancelFunc moved = std::move(cancel);
  cancel();  // NOLINT(bugprone-use-after-move): the moved-from release does nothing
  EXPECT_FALSE(ctx.Err().has_value());

  auto [other, cancelOther] = test::Cancelable();
  moved = std::move(cancelOther);  // the assignment releases what it held before
  ExpectCanceled(ctx);
  EXPECT_FALSE(other.Err().has_value());
  moved();
  moved();  // a second release is harmless
  ExpectCanceled(other);
}

// Many tasks derive from and watch one parent while it is cancelled; run under
// ThreadSanitizer this checks that derivation, release and polling race safely.
TEST(ContextTest, ConcurrentDerivationAndCancellation) {
  auto [parent, cancelParent] = test::Cancelable();
  std::atomic<int> sawDone{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&parent, &sawDone] {
      for (;;) {
        auto [ctx, cancel] = WithTimeout(parent, std::chrono::seconds(10));
        if (auto err = ctx.Err()) {
          if (err->kind() == ErrorKind::kCanceled) ++sawDone;
          return;
        }
        cancel();
      }
    });
  }
  std::this_thread::sleep_for(milliseconds(20));
  cancelParent();
  for (auto& t : threads) t.join();
  EXPECT_EQ(sawDone.load(), 16);
}

}  // namespace
}  // namespace tavik
