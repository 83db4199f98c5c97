/*
 * Tests the systemd notifications in three layers: the ping period derived from a watchdog
 * timeout, the messages ServiceNotifier sends over its lifetime, and the sender and timeout read
 * from the environment. The notifier tests swap the real sender for a Recorder, which stores
 * messages under a lock and lets the test block until enough have come. The SystemdEnv tests
 * change process-wide variables and clear them again in TearDown; on POSIX they use a real
 * datagram socket, on Windows they expect no sender and no watchdog.
 */
#include "service/sdnotify.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sys/env.h"
#include "sys/tempdir.h"

namespace vantrel::service {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Records what the notifier sends and lets a test wait for it.
class Recorder {
 public:
  // The returned function captures this, so the Recorder must outlive the notifier using it; the
  // tests declare it first for that reason.
  NotifySend sender() {
    return [this](std::string_view s) {
      std::lock_guard lk(mu_);
      sent_.emplace_back(s);
      cv_.notify_all();
    };
  }
  // Waits until `n` messages starting with `prefix` were sent.
  void waitFor(const std::string& prefix, size_t n) {
    std::unique_lock lk(mu_);
    // There is no time limit here: a message that never comes shows as a hanging test, not as a
    // failed expectation.
    cv_.wait(lk, [&] { return countLocked(prefix) >= n; });
  }
  size_t count(const std::string& prefix) {
    std::lock_guard lk(mu_);
    return countLocked(prefix);
  }
  // Returns a copy taken under the lock, so the caller can walk it while sends go on.
  std::vector<std::string> sent() {
    std::lock_guard lk(mu_);
    return sent_;
  }

 private:
  // The caller must hold mu_; locking here would deadlock, since std::mutex is not recursive.
  // Matching by prefix lets "READY=1" count a message that goes on with a STATUS line.
  size_t countLocked(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& s : sent_) n += s.starts_with(prefix) ? 1 : 0;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> sent_;
};

// Zero or negative timeouts give 0, meaning no pings. Otherwise the third is clamped to between 10
// ms and 1 hour: 30 s gives 10 s, 1 microsecond is raised to 10 ms, and 10 hours, whose third is 3
// h 20 min, is cut to 1 hour. The maximum value checks that the arithmetic does not overflow.
TEST(WatchdogPeriod, AThirdOfTheTimeoutWithinBounds) {
  struct Case {
    microseconds timeout;
    microseconds want;
  } cases[] = {
      {microseconds(0), microseconds(0)},
      {microseconds(-5), microseconds(0)},
      {microseconds(1), milliseconds(10)},
      {milliseconds(300), milliseconds(100)},
      {std::chrono::seconds(30), std::chrono::seconds(10)},
      {std::chrono::seconds(120), std::chrono::seconds(40)},
      {std::chrono::hours(10), std::chrono::hours(1)},
      {microseconds::max(), std::chrono::hours(1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WatchdogPeriod(c.timeout).count(), c.want.count()) << c.timeout.count();
  }
}

TEST(ServiceNotifier, ReadyPingsAndStoppingOnce) {
  Recorder rec;
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  // Atomic because the notifier runs the probe while this thread carries on.
  std::atomic<int> probes{0};
  {
    // The inner block destroys the notifier before the final counts are read.
    ServiceNotifier n(rec.sender(), shutdown, milliseconds(20), [&] { ++probes; });
    n.Ready();
    rec.waitFor("WATCHDOG=1", 3);
    EXPECT_EQ(rec.count("STOPPING=1"), 0u);
    stop();
    // Cancelling again must not produce a second STOPPING; the count after the block checks it.
    stop();
    rec.waitFor("STOPPING=1", 1);
    // The drain is watched too: pings go on after STOPPING.
    size_t before = rec.count("WATCHDOG=1");
    // Two more, because one ping may already have been under way when the count was taken.
    rec.waitFor("WATCHDOG=1", before + 2);
  }
  auto sent = rec.sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "READY=1\nSTATUS=serving");
  EXPECT_EQ(rec.count("READY=1"), 1u);
  EXPECT_EQ(rec.count("STOPPING=1"), 1u);
  // Every ping followed a probe that came back.
  EXPECT_GE(static_cast<size_t>(probes.load()), rec.count("WATCHDOG=1"));
}

TEST(ServiceNotifier, ShutdownBeforeConstructionStillSaysStopping) {
  Recorder rec;
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  stop();
  // A zero period turns pings off, so no probe is needed. The context is already cancelled, so
  // STOPPING must come without a later change to trigger it.
  ServiceNotifier n(rec.sender(), shutdown, microseconds(0), nullptr);
  rec.waitFor("STOPPING=1", 1);
  EXPECT_EQ(rec.count("WATCHDOG=1"), 0u);
}

TEST(ServiceNotifier, ARestartThatKeepsJobsSaysReloadingAndNotStopping) {
  Recorder rec;
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  auto [leave, leave_jobs] = base::Context::WithCancel(base::Context::Background());
  {
    ServiceNotifier n(rec.sender(), shutdown, milliseconds(20), nullptr, leave);
    n.Ready();
    leave_jobs();
    rec.waitFor("RELOADING=1", 1);
    stop();  // the serving loops end too: no second word for it
    // Waiting for two further pings gives the notifier time to react to stop(), so that the zero
    // STOPPING count below means something.
    size_t before = rec.count("WATCHDOG=1");
    rec.waitFor("WATCHDOG=1", before + 2);
  }
  EXPECT_EQ(rec.count("RELOADING=1"), 1u);
  EXPECT_EQ(rec.count("STOPPING=1"), 0u);
}

TEST(ServiceNotifier, ProbeThatBlocksStopsThePings) {
  Recorder rec;
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  // The probe holds these by reference, so they are declared before the notifier and outlive it.
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;
  bool held = true;
  ServiceNotifier n(rec.sender(), shutdown, milliseconds(20), [&] {
    std::unique_lock lk(mu);
    ++entered;
    cv.notify_all();
    // The second probe hangs, as a deadlocked service would.
    if (entered == 2) cv.wait(lk, [&] { return !held; });
  });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return entered == 2; });
  }
  // The first probe returned and its ping went out before the second probe began, so the count is
  // exactly one.
  EXPECT_EQ(rec.count("WATCHDOG=1"), 1u);
  // Five periods of 20 ms, long enough for a stray ping to show.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(rec.count("WATCHDOG=1"), 1u) << "a ping went out while the probe hung";
  {
    std::lock_guard lk(mu);
    held = false;
    cv.notify_all();
  }
  // The released probe's own ping is the second; the third shows that the loop goes on.
  rec.waitFor("WATCHDOG=1", 3);
  stop();
}

#if !defined(_WIN32)
// The real sender, against a datagram socket standing in for systemd.
class SystemdEnv : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(sys::UnsetEnv("NOTIFY_SOCKET").ok());
    EXPECT_TRUE(sys::UnsetEnv("WATCHDOG_USEC").ok());
    EXPECT_TRUE(sys::UnsetEnv("WATCHDOG_PID").ok());
    // fd_ stays -1 in tests that never call listen().
    if (fd_ >= 0) ::close(fd_);
  }
  std::string listen() {
    EXPECT_TRUE(dir_.Create("sdnotify").ok());
    std::string path = dir_.path() + "/notify";
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a short fixed array. The address is zeroed and at most its size minus one is
    // copied, so the path stays null-terminated.
    EXPECT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return path;
  }
  std::string receive() {
    char buf[512];
    // Blocks until a datagram arrives and takes exactly one, so separate messages are not merged.
    // An error yields an empty string.
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
  }
  sys::TempDir dir_;
  int fd_ = -1;
};

TEST_F(SystemdEnv, NoSocketNoSender) {
  EXPECT_TRUE(sys::UnsetEnv("NOTIFY_SOCKET").ok());
  EXPECT_FALSE(SystemdNotify());
  // An empty variable must count the same as an unset one.
  EXPECT_TRUE(sys::SetEnv("NOTIFY_SOCKET", "").ok());
  EXPECT_FALSE(SystemdNotify());
}

TEST_F(SystemdEnv, SendsToTheSocket) {
  // listen() binds the socket before the sender is made, so the datagram has somewhere to go.
  EXPECT_TRUE(sys::SetEnv("NOTIFY_SOCKET", listen()).ok());
  NotifySend send = SystemdNotify();
  ASSERT_TRUE(send);
  send("READY=1");
  EXPECT_EQ(receive(), "READY=1");
}

TEST_F(SystemdEnv, WatchdogFromTheEnvironment) {
  // An empty pid leaves WATCHDOG_PID unset, and the timeout then applies. A pid that is set must
  // be this process's own: with pid + 1, 250000 gives 0 instead of 250 ms. Unparsable, zero and
  // missing timeouts also give 0.
  struct Case {
    const char* usec;
    std::string pid;
    microseconds want;
  } cases[] = {
      {"250000", "", milliseconds(250)},
      {"250000", std::to_string(::getpid()), milliseconds(250)},
      {"250000", std::to_string(::getpid() + 1), microseconds(0)},
      {"junk", "", microseconds(0)},
      {"0", "", microseconds(0)},
      {nullptr, "", microseconds(0)},
  };
  for (const auto& c : cases) {
    // Both variables are set or removed for each case, so nothing carries over from the one
    // before.
    if (c.usec)
      EXPECT_TRUE(sys::SetEnv("WATCHDOG_USEC", c.usec).ok());
    else
      EXPECT_TRUE(sys::UnsetEnv("WATCHDOG_USEC").ok());
    if (!c.pid.empty())
      EXPECT_TRUE(sys::SetEnv("WATCHDOG_PID", c.pid).ok());
    else
      EXPECT_TRUE(sys::UnsetEnv("WATCHDOG_PID").ok());
    EXPECT_EQ(SystemdWatchdog().count(), c.want.count()) << (c.usec ? c.usec : "unset") << " pid " << c.pid;
  }
}

#else
// Windows has no systemd: whatever the environment says, nothing is sent
// and no watchdog runs.
class SystemdEnv : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(sys::UnsetEnv("NOTIFY_SOCKET").ok());
    EXPECT_TRUE(sys::UnsetEnv("WATCHDOG_USEC").ok());
  }
};

TEST_F(SystemdEnv, NoSocketNoSender) {
  // Covers an empty value, a filesystem path and an abstract socket name.
  for (const char* value : {"", "/run/systemd/notify", "@abstract"}) {
    EXPECT_TRUE(sys::SetEnv("NOTIFY_SOCKET", value).ok());
    EXPECT_FALSE(SystemdNotify()) << value;
  }
}

TEST_F(SystemdEnv, SendsToTheSocket) {
  // Skipping keeps the test name present on both platforms.
  GTEST_SKIP() << "POSIX only: systemd's notification socket is a Unix socket";
}

TEST_F(SystemdEnv, WatchdogFromTheEnvironment) {
  // The same value yields 250 ms on POSIX.
  EXPECT_TRUE(sys::SetEnv("WATCHDOG_USEC", "250000").ok());
  EXPECT_EQ(SystemdWatchdog().count(), 0);
}
#endif

}  // namespace
}  // namespace vantrel::service
