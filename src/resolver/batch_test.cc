#include "resolver/batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavik {
namespace {

// Jobs that each wait until `gate` jobs have started (or a generous limit has passed), so
// that the runner must have that many under way at once for them to finish quickly, and that
// record what ran where and how many ran together.
class Recorder {
 public:
  explicit Recorder(size_t count, size_t gate) : done_(count, false), gate_(gate) {}

  void Work(size_t job) {
    std::unique_lock lock(mu_);
    ++started_;
    maxActive_ = std::max(maxActive_, ++active_);
    if (std::this_thread::get_id() == caller_) onCaller_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return started_ >= gate_; });
    timedOut_ = timedOut_ || started_ < gate_;
    --active_;
    done_[job] = true;
  }

  void Deliver(size_t job) {
    std::lock_guard lock(mu_);
    if (!done_[job]) undoneDelivered_ = true;
    order_.push_back(job);
  }

  std::vector<size_t> order_;
  size_t maxActive_ = 0, active_ = 0;
  bool onCaller_ = false, timedOut_ = false, undoneDelivered_ = false;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<bool> done_;
  size_t started_ = 0, gate_;
  std::thread::id caller_ = std::this_thread::get_id();
};

TEST(RunInOrderTest, RunsUpToTheBoundAtOnceAndDeliversInOrder) {
  struct Case {
    size_t count, inFlight;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 8}, Case{10, 3}, Case{40, 16}}) {
    SCOPED_TRACE(std::to_string(c.count) + " jobs, " + std::to_string(c.inFlight) + " at once");
    const size_t together = std::min(c.count, c.inFlight);
    Recorder r(c.count, together);
    RunInOrder(
        c.count, c.inFlight, [&](size_t i) { r.Work(i); }, [&](size_t i) { r.Deliver(i); });
    EXPECT_FALSE(r.timedOut_);
    EXPECT_FALSE(r.undoneDelivered_);
    EXPECT_EQ(r.maxActive_, together);
    EXPECT_EQ(r.active_, 0u);  // nothing is left running
    ASSERT_EQ(r.order_.size(), c.count);
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(r.order_[i], i);
    EXPECT_EQ(r.onCaller_, c.count == 1);  // a single job needs no thread
  }
}

// One in flight, or no thread to be had: the calling thread alternates work and delivery.
TEST(RunInOrderTest, WithoutWorkersTheCallerResolvesOneAfterAnother) {
  const ThreadStarter refuse = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  struct Case {
    const char* name;
    size_t inFlight;
    ThreadStarter start;
  };
  for (const Case& c :
       {Case{"one in flight", 1, StartDetachedThread}, Case{"no thread", 8, refuse}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> steps;
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    RunInOrder(
        3, c.inFlight,
        [&](size_t i) {
          elsewhere = elsewhere || std::this_thread::get_id() != caller;
          steps.push_back("work " + std::to_string(i));
        },
        [&](size_t i) { steps.push_back("deliver " + std::to_string(i)); }, c.start);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(steps, (std::vector<std::string>{"work 0", "deliver 0", "work 1", "deliver 1",
                                               "work 2", "deliver 2"}));
  }
}

// A starter that gives one thread and then none: the jobs still all run, on that one.
TEST(RunInOrderTest, FewerThreadsThanAskedStillRunEveryJob) {
  static std::atomic<int> given{0};
  given = 0;
  const ThreadStarter once = [](std::function<void()> run) {
    if (given++ > 0) throw std::bad_alloc();
    StartDetachedThread(std::move(run));
  };
  std::vector<size_t> delivered;
  std::atomic<int> worked{0};
  RunInOrder(
      5, 4, [&](size_t) { ++worked; }, [&](size_t i) { delivered.push_back(i); }, once);
  EXPECT_EQ(worked.load(), 5);
  EXPECT_EQ(delivered, (std::vector<size_t>{0, 1, 2, 3, 4}));
}

// The exception of a job comes out where it would have been delivered, once no job runs;
// no job starts after it.
TEST(RunInOrderTest, AThrowingJobEndsTheRunAfterTheJobsUnderWay) {
  std::atomic<bool> threw{false};
  std::atomic<int> active{0}, worked{0};
  std::vector<size_t> delivered;
  try {
    RunInOrder(
        50, 4,
        [&](size_t i) {
          ++worked;
          if (i == 2) {
            threw = true;
            throw std::runtime_error("job 2");
          }
          ++active;
          while (!threw) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          --active;
        },
        [&](size_t i) { delivered.push_back(i); });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 2");
  }
  EXPECT_EQ(active.load(), 0);
  EXPECT_EQ(delivered, (std::vector<size_t>{0, 1}));
  EXPECT_LE(worked.load(), 8);  // the four taken at the start, and a few more on a slow day
}

TEST(NamesInFlightTest, FitsHalfTheDescriptorLimit) {
  struct Case {
    std::vector<std::string> names;
    std::string mode;
    std::optional<size_t> limit;
    size_t want;
  };
  const std::vector<std::string> twoLevels = {"www.lab.test", "lab.test"};  // 2 x 9 sockets
  const Case cases[] = {
      {twoLevels, "default", std::nullopt, kMaxNamesInFlight},
      {twoLevels, "default", 1024, kMaxNamesInFlight},
      {twoLevels, "", 256, 7},  // 128 / 18
      {twoLevels, "default", 64, 1},
      {twoLevels, "default", 3, 1},
      {{"a.b.c.d.example"}, "default", 1024, 14},  // 512 / (4 x 9)
      {{"localhost"}, "default", 64, 3},           // no level: counted as one
      {twoLevels, "explicit", 20, 10},
      {twoLevels, "local", 1024, kMaxNamesInFlight},
      {twoLevels, "gateway", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + (c.limit ? std::to_string(*c.limit) : "no limit"));
    EXPECT_EQ(NamesInFlight(c.names, c.mode, c.limit), c.want);
  }
}

}  // namespace
}  // namespace tavik
