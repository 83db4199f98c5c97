// The retry of workspaces that could not be removed: at start and on its
// schedule, each that stays named once.

#include "service/stale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "service/service_fixture.h"
#include "sys/fs.h"
#include "testutil/fake_clock.h"

namespace vantrel::service {
namespace {

using testutil::FakeClock;
using testutil::FakeForge;

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(StaleLoopTest, TriesAtStartAndOnItsScheduleNamingWhatStaysOnce) {
  testutil::TempDir tmp("vantrel-stale-loop-");
  FakeForge forge(FakeConfig(tmp.path()));
  const std::string work = sys::JoinPath(tmp.path(), "work");
  const std::string kept = work + "/5.stale-1";
  ASSERT_TRUE(sys::MkdirAll(kept + "/a", 0755).ok());
  ASSERT_TRUE(sys::WriteFile(kept + "/a/f", std::string(10, 'x'), 0644).ok());
  ASSERT_TRUE(sys::MkdirAll(work + "/6.stale-2/b", 0755).ok());
  ASSERT_TRUE(sys::MkdirAll(work + "/7/src", 0755).ok());
  std::atomic<bool> refuse{true};
  forge.SetStaleRemoval([&](const std::string& path) {
    if (path == kept && refuse) return base::Error("remove " + path + ": operation not permitted");
    return runnercfg::RemoveTree(path);
  });

  FakeClock clock;
  auto [shutdown, stop] = base::Context::WithCancel(base::Context::Background());
  std::thread loop([&, ctx = shutdown] { StaleTreeLoop(ctx, DepsOf(forge), clock); });
  auto first = clock.WaitSleep(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Length(), kStaleRetryEvery);
  // At start: what could go went, what stays is recorded and named.
  EXPECT_TRUE(sys::IsNotExist(sys::TypeOf(work + "/6.stale-2").error()));
  EXPECT_EQ(*sys::TypeOf(work + "/7/src"), sys::EntryType::dir);
  EXPECT_EQ(forge.Stale().Figure().Count, 1);
  EXPECT_EQ(forge.Stale().Figure().Bytes, 10);
  const std::string named = "level=WARN msg=\"workspace not removed\" path=" + kept;
  EXPECT_EQ(count(forge.ServiceLog(), named), 1u) << forge.ServiceLog();
  EXPECT_EQ(
      count(forge.ServiceLog(), "level=INFO msg=\"stale workspace removed\" path=" + work + "/6.stale-2"), 1u)
      << forge.ServiceLog();

  // A try that fails again says nothing more.
  clock.AdvanceTo(first->until);
  auto second = clock.WaitSleep(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(count(forge.ServiceLog(), named), 1u) << forge.ServiceLog();
  EXPECT_EQ(forge.Stale().Figure().Count, 1);

  // The next one that succeeds removes it and says so.
  refuse = false;
  clock.AdvanceTo(second->until);
  ASSERT_TRUE(clock.WaitSleep(3));
  EXPECT_TRUE(sys::IsNotExist(sys::TypeOf(kept).error()));
  EXPECT_EQ(forge.Stale().Figure().Count, 0);
  EXPECT_EQ(count(forge.ServiceLog(), "level=INFO msg=\"stale workspace removed\" path=" + kept), 1u)
      << forge.ServiceLog();
  stop();
  loop.join();
}

}  // namespace
}  // namespace vantrel::service
