#pragma once

// Cancellation contexts: a tree of cancellation scopes with optional
// deadlines. Every blocking operation
// takes a Context and returns early once it is done.
//
// Thread-safe: a Context is a cheap shared handle; any thread may cancel
// or wait on it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace vantrel::base {

// The clock a Context's deadlines, timeouts and sleeps are measured on: the
// steady clock, which no change of the wall time moves. A time point handed
// to WithDeadline or SleepUntil is one of its. (sys::Clock is the other
// thing: the seam a schedule's loops wait through, which tests fake.)
using DeadlineClock = std::chrono::steady_clock;

// The sentinel errors Err() returns. Compare with Error::Is.
const Error& Canceled();          // "context canceled"
const Error& DeadlineExceeded();  // "context deadline exceeded"

class Context;

// Cancels the context it was made with (and all its children). Copyable;
// calling it more than once is harmless.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend class Context;
  struct State;
  explicit CancelFunc(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// Holds a CancelFunc and calls it when it goes out of scope: a context
// made for one block ends with the block, on every way out of it. Calling
// it earlier cancels at once (the call at the end then does nothing).
//
//   auto [ctx, cancel] = base::CancelOnExit::Wrap(base::Context::WithTimeout(parent, limit));
class [[nodiscard]] CancelOnExit {
 public:
  explicit CancelOnExit(CancelFunc cancel) : cancel_(std::move(cancel)) {}
  CancelOnExit(CancelOnExit&& other) noexcept : cancel_(std::exchange(other.cancel_, CancelFunc())) {}
  CancelOnExit& operator=(CancelOnExit&&) = delete;
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;
  ~CancelOnExit() { cancel_(); }

  void operator()() const { cancel_(); }

  // The result of WithCancel, WithDeadline or WithTimeout with its
  // CancelFunc held by a CancelOnExit.
  static std::pair<Context, CancelOnExit> Wrap(std::pair<Context, CancelFunc> made);

 private:
  CancelFunc cancel_;
};

// Unregisters an OnDone callback when destroyed (or on Reset()). After
// Reset returns, the callback is not running and will not run.
class [[nodiscard]] Registration {
 public:
  Registration() noexcept;  // registers nothing
  Registration(Registration&&) noexcept;
  Registration& operator=(Registration&&) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();
  void Reset();

 private:
  friend class Context;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Context {
 public:
  // A context that is never cancelled and has no deadline.
  static Context Background();

  // A child cancelled when `cancel` is called or the parent is done.
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // A child that is also done at `deadline` (or the parent's, if earlier),
  // with Err() == DeadlineExceeded() when the deadline caused it.
  // DeadlineClock::time_point::max() is a deadline that never comes: the child
  // gets none of its own.
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                                     DeadlineClock::time_point deadline);
  // WithDeadline at now + `timeout`. The sum saturates at the clock's ends:
  // a timeout too long for the clock means no deadline of its own, never
  // one in the past.
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, DeadlineClock::duration timeout);
  // A context that is never cancelled by its parent (and has no deadline):
  // for work that must finish even while the parent shuts down.
  static Context WithoutCancel(const Context& parent);

  // True once cancelled or past the deadline.
  bool Done() const;
  // The empty Error while not done; otherwise Canceled() or
  // DeadlineExceeded().
  Error Err() const;
  // The effective deadline, if any.
  std::optional<DeadlineClock::time_point> Deadline() const;

  // Blocks until done.
  void Wait() const;
  // Blocks until done or `d` has passed. Returns true when the full time
  // passed without the context being done (a cancellable sleep). A span
  // too long for the clock sleeps until done.
  bool SleepFor(DeadlineClock::duration d) const;
  // As SleepFor, up to an absolute time; DeadlineClock::time_point::max() never
  // passes.
  bool SleepUntil(DeadlineClock::time_point t) const;

  // Runs `fn` once when this context is done: at once on the calling
  // thread when it is done already, otherwise on the cancelling thread.
  // `fn` must be quick and must not block.
  Registration OnDone(std::function<void()> fn) const;

  struct Node;  // implementation detail

 private:
  explicit Context(std::shared_ptr<Node> n) : node_(std::move(n)) {}
  std::shared_ptr<Node> node_;
};

}  // namespace vantrel::base
