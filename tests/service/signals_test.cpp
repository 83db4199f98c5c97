// The service's signals: the first one decides between a stop and a
// restart that keeps the running jobs, and those after it are absorbed.

#include "service/signals.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>

#include <chrono>
#include <vector>

namespace vantrel::service {
namespace {

TEST(ShutdownSignalsTest, TheFirstSignalDecidesAndTheRestAreAbsorbed) {
  struct Case {
    const char* name;
    std::vector<int> sent;
    bool stopped, left;
  } cases[] = {
      {"SIGTERM stops", {SIGTERM}, true, false},
      {"SIGINT stops, a SIGHUP after it changes nothing", {SIGINT, SIGHUP}, true, false},
      {"SIGHUP leaves the jobs running", {SIGHUP}, false, true},
      {"a stop right behind a SIGHUP does not end the jobs", {SIGHUP, SIGTERM, SIGINT}, false, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto [stopping, stop] = base::Context::WithCancel(base::Context::Background());
    auto [leaving, leave] = base::Context::WithCancel(base::Context::Background());
    {
      ShutdownSignals signals(stop, leave);
      // raise() runs the handler on this thread before it returns: the
      // signals reach the watcher in the order sent.
      for (int sig : tc.sent) ASSERT_EQ(::raise(sig), 0);
      // The watcher acts on the first; wait until it has.
      base::Context& decided = tc.stopped ? stopping : leaving;
      ASSERT_FALSE(decided.SleepFor(std::chrono::seconds(10)));
      // A moment for a wrong second reaction to show.
      (tc.stopped ? leaving : stopping).SleepFor(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(stopping.Done(), tc.stopped);
    EXPECT_EQ(leaving.Done(), tc.left);
  }
}

}  // namespace
}  // namespace vantrel::service
#endif
