// The cancellation context handed to every DNS exchange: a cheap, shareable token that may
// carry an absolute deadline on the monotonic clock and that can be cancelled by its owner.
//
// A derived context points at its parent, never the other way round, so a long-lived parent
// accumulates nothing however many children are derived from it and released. Being done is
// therefore a question asked of the chain (a walk of a few links), not an event pushed to
// children; blocking waits look at it in short slices of kContextPollInterval.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.h"

namespace tavik {

using MonoClock = std::chrono::steady_clock;

// The longest a wait sleeps before it looks at its context again: the bound on how late a
// cancellation is noticed.
inline constexpr std::chrono::milliseconds kContextPollInterval{10};

namespace detail {
struct ContextNode;
}

class Context;
struct DerivedContext;
// A child of `parent` whose deadline is the earlier of the parent's and now plus `timeout`.
// A zero or negative timeout gives a context that is already past its deadline.
DerivedContext WithTimeout(const Context& parent, MonoClock::duration timeout);

class Context {
 public:
  // The background context: no deadline, never cancelled.
  Context() = default;

  // The effective deadline: the earliest of this context's and its ancestors'.
  std::optional<MonoClock::time_point> Deadline() const;
  // Why the context is done, once it or an ancestor was cancelled or the deadline has
  // passed: kCanceled ("context canceled") or kTimeout ("context deadline exceeded");
  // nothing while it is not done. Whichever happened first is reported, and the
  // answer never changes afterwards.
  std::optional<Error> Err() const;

 private:
  friend DerivedContext WithTimeout(const Context& parent, MonoClock::duration timeout);
  explicit Context(std::shared_ptr<detail::ContextNode> node) : node_(std::move(node)) {}

  std::shared_ptr<detail::ContextNode> node_;  // null for the background context
};

// Releases a derived context: cancels it and, through it, everything derived from it. Calling
// it again does nothing. The destructor releases too, so an owner releases on every way out;
// moving hands the duty on.
class CancelFunc {
 public:
  CancelFunc() = default;
  CancelFunc(CancelFunc&&) noexcept = default;
  CancelFunc& operator=(CancelFunc&& other) noexcept;
  CancelFunc(const CancelFunc&) = delete;
  CancelFunc& operator=(const CancelFunc&) = delete;
  ~CancelFunc() { (*this)(); }

  void operator()();

 private:
  friend DerivedContext WithTimeout(const Context& parent, MonoClock::duration timeout);
  explicit CancelFunc(std::shared_ptr<detail::ContextNode> node) : node_(std::move(node)) {}

  std::shared_ptr<detail::ContextNode> node_;
};

// The root of every context tree: no deadline, never cancelled.
inline Context Background() { return Context(); }

// A derived context and its release, for `auto [ctx, cancel] = WithTimeout(parent, t);`.
struct DerivedContext {
  Context context;
  CancelFunc cancel;
};

}  // namespace tavik
