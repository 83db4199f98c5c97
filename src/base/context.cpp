#include "base/context.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "base/context_debug.h"
#include "base/context_timer.h"
#include "base/mutex.h"

// Locking: every node has its own mutex, and no code holds two of them at
// once (nor a node's mutex together with the timer's). Cancelling a node
// flips it to done under its mutex, then, with no lock held, unlinks it from
// its parent and the timer and runs its callbacks, which cancel the
// children one after another. Callback objects are always destroyed with no
// lock held, since destroying one may release the last handle of a node.

namespace vantrel::base {

namespace {
std::atomic<size_t> g_live_callbacks{0};
}  // namespace

namespace internal {

size_t PendingDeadlines() { return DeadlineTimer::Get().Size(); }
size_t LiveCallbacks() { return g_live_callbacks.load(); }

// One OnDone registration; a parent's link to a child is one too.
struct Callback {
  enum class State { kPending, kRunning, kFinished, kRemoved };

  explicit Callback(std::function<void()> f) : fn(std::move(f)) { g_live_callbacks.fetch_add(1); }
  ~Callback() { g_live_callbacks.fetch_sub(1); }
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;

  // All fields are guarded by the owning node's mutex (not annotated: a
  // callback does not know its node).
  std::function<void()> fn;
  State state = State::kPending;
  std::thread::id runner;  // the thread running fn while kRunning
};

}  // namespace internal

using internal::Callback;

struct Context::Node {
  Node(bool can_cancel, std::optional<DeadlineClock::time_point> dl)
      : cancellable(can_cancel), deadline(dl) {}
  ~Node();

  const bool cancellable;                                   // false: Background and WithoutCancel
  const std::optional<DeadlineClock::time_point> deadline;  // the effective one, parents included

  std::atomic<bool> done{false};
  Error err;  // written once, before `done` is set; read only after

  Mutex mu;
  CondVar done_cv;      // notified when done
  CondVar callback_cv;  // notified when a callback finished running
  std::map<uint64_t, std::shared_ptr<Callback>> callbacks GUARDED_BY(mu);
  uint64_t next_id GUARDED_BY(mu) = 0;
  Registration parent_link GUARDED_BY(mu);  // this node's entry in its parent's callbacks
  std::optional<internal::DeadlineTimer::Key> timer GUARDED_BY(mu);
};

struct Registration::Impl {
  std::shared_ptr<Context::Node> node;
  std::shared_ptr<Callback> cb;
  uint64_t id = 0;
};

namespace {

using Node = Context::Node;

// t + d, held at the ends of the clock's range instead of wrapping around:
// a huge timeout must never turn into a deadline in the past.
DeadlineClock::time_point saturatingAdd(DeadlineClock::time_point t, DeadlineClock::duration d) {
  DeadlineClock::duration::rep sum = 0;
  if (__builtin_add_overflow(t.time_since_epoch().count(), d.count(), &sum)) {
    return d.count() > 0 ? DeadlineClock::time_point::max() : DeadlineClock::time_point::min();
  }
  return DeadlineClock::time_point(DeadlineClock::duration(sum));
}

std::shared_ptr<Node> newNode(bool cancellable, std::optional<DeadlineClock::time_point> deadline) {
  return std::make_shared<Node>(cancellable, deadline);
}

// Runs one callback taken from a cancelled node, unless Reset got to it first.
void runCallback(Node& node, Callback& cb) {
  std::function<void()> fn;
  {
    MutexLock lock(node.mu);
    if (cb.state != Callback::State::kPending) return;
    cb.state = Callback::State::kRunning;
    cb.runner = std::this_thread::get_id();
    fn = std::move(cb.fn);
  }
  fn();
  fn = nullptr;  // its captures go before Reset may return
  {
    MutexLock lock(node.mu);
    cb.state = Callback::State::kFinished;
  }
  node.callback_cv.notify_all();
}

// Marks `node` done with `reason`, detaches it from its parent and the
// timer, and runs its callbacks (which cancel its children). Later calls
// are no-ops.
void cancelNode(const std::shared_ptr<Node>& node, const Error& reason) {
  std::map<uint64_t, std::shared_ptr<Callback>> callbacks;
  Registration parent_link;
  std::optional<internal::DeadlineTimer::Key> timer;
  {
    MutexLock lock(node->mu);
    if (node->done.load(std::memory_order_relaxed)) return;
    node->err = reason;
    node->done.store(true, std::memory_order_release);
    callbacks.swap(node->callbacks);
    parent_link = std::move(node->parent_link);
    timer = std::exchange(node->timer, std::nullopt);
  }
  node->done_cv.notify_all();
  parent_link.Reset();
  if (timer) internal::DeadlineTimer::Get().Remove(*timer);
  for (auto& [id, cb] : callbacks) runCallback(*node, *cb);
}

// Stores the link to the parent, or drops it when the node is done already
// (its cancellation would otherwise never release it).
void attachParentLink(Node& node, Registration link) {
  {
    MutexLock lock(node.mu);
    if (!node.done.load(std::memory_order_relaxed)) {
      node.parent_link = std::move(link);
      return;
    }
  }
  link.Reset();
}

void attachTimer(const std::shared_ptr<Node>& node, DeadlineClock::time_point when) {
  auto key = internal::DeadlineTimer::Get().Add(when, [weak = std::weak_ptr<Node>(node)] {
    if (auto n = weak.lock()) cancelNode(n, DeadlineExceeded());
  });
  {
    MutexLock lock(node->mu);
    if (!node->done.load(std::memory_order_relaxed)) {
      node->timer = key;
      return;
    }
  }
  internal::DeadlineTimer::Get().Remove(key);
}

// A new cancellable node below `parent`, linked so that the parent's end
// ends it too. `own_deadline` (if any) adds a timer unless the parent's
// deadline comes first anyway.
std::shared_ptr<Node> newChild(const std::shared_ptr<Node>& parent,
                               std::optional<DeadlineClock::time_point> own_deadline,
                               const std::function<Registration(std::function<void()>)>& on_parent_done) {
  std::optional<DeadlineClock::time_point> deadline = parent->deadline;
  bool own_timer = false;
  // The end of the clock never comes: no deadline, no timer.
  if (own_deadline == DeadlineClock::time_point::max()) own_deadline.reset();
  if (own_deadline && (!deadline || *own_deadline < *deadline)) {
    deadline = own_deadline;
    own_timer = true;
  }
  auto node = newNode(true, deadline);
  // The parent's callback holds the child weakly: a child that everyone has
  // dropped is freed and unlinks itself in its destructor.
  Registration link = on_parent_done([weak = std::weak_ptr<Node>(node), parent = parent.get()] {
    if (auto child = weak.lock()) cancelNode(child, parent->err);
  });
  attachParentLink(*node, std::move(link));
  if (own_timer) {
    if (*deadline <= DeadlineClock::now()) {
      cancelNode(node, DeadlineExceeded());
    } else {
      attachTimer(node, *deadline);
    }
  }
  return node;
}

}  // namespace

Context::Node::~Node() {
  // Nobody can cancel this node any more: release its place in the parent
  // and in the timer queue.
  parent_link.Reset();
  if (timer) internal::DeadlineTimer::Get().Remove(*timer);
}

const Error& Canceled() {
  static const Error* err = new Error("context canceled");
  return *err;
}

const Error& DeadlineExceeded() {
  static const Error* err = new Error("context deadline exceeded");
  return *err;
}

// --- CancelFunc ---

struct CancelFunc::State {
  std::shared_ptr<Context::Node> node;
};

void CancelFunc::operator()() const {
  if (state_) cancelNode(state_->node, Canceled());
}

std::pair<Context, CancelOnExit> CancelOnExit::Wrap(std::pair<Context, CancelFunc> made) {
  return {std::move(made.first), CancelOnExit(std::move(made.second))};
}

// --- Registration ---

Registration::Registration() noexcept = default;
Registration::Registration(Registration&&) noexcept = default;

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Reset();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Registration::~Registration() { Reset(); }

void Registration::Reset() {
  if (!impl_) return;
  std::unique_ptr<Impl> impl = std::move(impl_);
  Node& node = *impl->node;
  std::function<void()> dropped;
  std::shared_ptr<Callback> entry;
  {
    MutexLock lock(node.mu);
    Callback& cb = *impl->cb;
    if (cb.state == Callback::State::kPending) {
      cb.state = Callback::State::kRemoved;
      dropped = std::move(cb.fn);
      auto it = node.callbacks.find(impl->id);
      if (it != node.callbacks.end()) {
        entry = std::move(it->second);
        node.callbacks.erase(it);
      }
    } else if (cb.state == Callback::State::kRunning && cb.runner != std::this_thread::get_id()) {
      // Running on another thread: wait until it has returned. From inside
      // the callback itself there is nothing to wait for.
      while (cb.state == Callback::State::kRunning) node.callback_cv.wait(lock);
    }
  }
  // `dropped`, `entry` and `impl` are released here, outside the lock.
}

// --- Context ---

Context Context::Background() {
  static const auto* node = new std::shared_ptr<Node>(newNode(false, std::nullopt));
  return Context(*node);
}

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  auto node = newChild(parent.node_, std::nullopt,
                       [&](std::function<void()> fn) { return parent.OnDone(std::move(fn)); });
  return {Context(node), CancelFunc(std::make_shared<CancelFunc::State>(CancelFunc::State{node}))};
}

std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent,
                                                     DeadlineClock::time_point deadline) {
  auto node = newChild(parent.node_, deadline,
                       [&](std::function<void()> fn) { return parent.OnDone(std::move(fn)); });
  return {Context(node), CancelFunc(std::make_shared<CancelFunc::State>(CancelFunc::State{node}))};
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, DeadlineClock::duration timeout) {
  return WithDeadline(parent, saturatingAdd(DeadlineClock::now(), timeout));
}

Context Context::WithoutCancel(const Context&) {
  // Contexts carry no values, so a context detached from its parent is
  // simply one that is never done.
  return Background();
}

bool Context::Done() const { return node_->done.load(std::memory_order_acquire); }

Error Context::Err() const { return Done() ? node_->err : Error(); }

std::optional<DeadlineClock::time_point> Context::Deadline() const { return node_->deadline; }

void Context::Wait() const {
  MutexLock lock(node_->mu);
  while (!node_->done.load(std::memory_order_relaxed)) node_->done_cv.wait(lock);
}

bool Context::SleepFor(DeadlineClock::duration d) const {
  return SleepUntil(saturatingAdd(DeadlineClock::now(), d));
}

bool Context::SleepUntil(DeadlineClock::time_point t) const {
  if (t == DeadlineClock::time_point::max()) {  // never passes
    Wait();
    return false;
  }
  MutexLock lock(node_->mu);
  while (!node_->done.load(std::memory_order_relaxed)) {
    if (node_->done_cv.wait_until(lock, t) == std::cv_status::timeout) {
      return !node_->done.load(std::memory_order_relaxed);
    }
  }
  return false;
}

Registration Context::OnDone(std::function<void()> fn) const {
  Registration reg;
  if (!node_->cancellable) return reg;  // never runs; nothing to keep
  auto cb = std::make_shared<Callback>(std::move(fn));
  {
    MutexLock lock(node_->mu);
    if (!node_->done.load(std::memory_order_relaxed)) {
      uint64_t id = node_->next_id++;
      node_->callbacks.emplace(id, cb);
      reg.impl_ = std::make_unique<Registration::Impl>(Registration::Impl{node_, std::move(cb), id});
      return reg;
    }
  }
  // Done already: run it here and now.
  cb->state = Callback::State::kFinished;
  std::function<void()> run = std::move(cb->fn);
  run();
  return reg;
}

}  // namespace vantrel::base
