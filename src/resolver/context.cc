#include "resolver/context.h"

#include <atomic>
#include <limits>

namespace tavik {

namespace detail {

// One link of a context chain. The deadline is fixed at creation and already folds in the
// ancestors' deadlines; only the cancellation time changes, once.
struct ContextNode {
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  std::shared_ptr<ContextNode> parent;
  std::optional<MonoClock::time_point> deadline;
  // Monotonic time of the cancellation in clock ticks, kNever until cancelled.
  std::atomic<int64_t> canceledAt{kNever};
};

}  // namespace detail

namespace {

using detail::ContextNode;

// The earliest cancellation along the chain, kNever if none.
int64_t EarliestCancel(const ContextNode* node) {
  int64_t earliest = ContextNode::kNever;
  for (; node != nullptr; node = node->parent.get()) {
    // Acquire pairs with the release in Cancel: a visible cancellation time is never later
    // than a clock reading taken after this load.
    int64_t at = node->canceledAt.load(std::memory_order_acquire);
    if (at < earliest) earliest = at;
  }
  return earliest;
}

std::shared_ptr<ContextNode> NewChild(std::shared_ptr<ContextNode> parent,
                                      std::optional<MonoClock::time_point> deadline) {
  auto node = std::make_shared<ContextNode>();
  if (parent && parent->deadline && (!deadline || *parent->deadline < *deadline)) {
    deadline = parent->deadline;
  }
  node->parent = std::move(parent);
  node->deadline = deadline;
  return node;
}

}  // namespace

std::optional<MonoClock::time_point> Context::Deadline() const {
  if (!node_) return std::nullopt;
  return node_->deadline;
}

std::optional<Error> Context::Err() const {
  if (!node_) return std::nullopt;
  // Load the cancellation before reading the clock, so that a cancellation seen here lies
  // at or before `now` and the answer stays the same on every later call.
  const int64_t canceled = EarliestCancel(node_.get());
  const MonoClock::time_point now = MonoClock::now();
  const auto& deadline = node_->deadline;
  if (deadline && *deadline <= now && deadline->time_since_epoch().count() <= canceled) {
    return Error("context deadline exceeded", ErrorKind::kTimeout);
  }
  if (canceled != ContextNode::kNever) return Error("context canceled", ErrorKind::kCanceled);
  return std::nullopt;
}

CancelFunc& CancelFunc::operator=(CancelFunc&& other) noexcept {
  if (this != &other) {
    (*this)();
    node_ = std::move(other.node_);
  }
  return *this;
}

void CancelFunc::operator()() {
  if (!node_) return;
  int64_t expected = ContextNode::kNever;
  const int64_t now = MonoClock::now().time_since_epoch().count();
  node_->canceledAt.compare_exchange_strong(expected, now, std::memory_order_release,
                                            std::memory_order_relaxed);
  // Drop the reference: the context's other holders keep the node as long as they need it.
  node_.reset();
}

DerivedContext WithTimeout(const Context& parent, MonoClock::duration timeout) {
  const MonoClock::time_point now = MonoClock::now();
  std::optional<MonoClock::time_point> deadline;
  // Clamp rather than overflow: a timeout too long to represent means no deadline of our
  // own, a negative one a deadline that has already come.
  if (timeout <= MonoClock::duration::zero()) {
    deadline = now;
  } else if (timeout <= MonoClock::time_point::max() - now) {
    deadline = now + timeout;
  }
  auto node = NewChild(parent.node_, deadline);
  return DerivedContext{Context(node), CancelFunc(node)};
}

}  // namespace tavik
