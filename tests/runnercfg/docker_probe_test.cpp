#include "runnercfg/docker_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vantrel::runnercfg {
namespace {

TEST(ProbeCache, ProbesAgainOnlyOnceTheResultIsTooOld) {
  base::DeadlineClock::time_point now{};
  ProbeCache cache(std::chrono::seconds(2), [&] { return now; });
  int probes = 0;
  std::string answer = "";
  auto probe = [&] {
    ++probes;
    return answer;
  };
  struct Step {
    std::chrono::milliseconds advance;
    std::string answer;  // what Docker would say now
    std::string want;
    int probes;  // probes run so far
  };
  const std::vector<Step> steps = {
      {std::chrono::milliseconds(0), "", "", 1},          // first ask probes
      {std::chrono::milliseconds(1999), "down", "", 1},   // still fresh
      {std::chrono::milliseconds(1), "down", "down", 2},  // 2 s old: probed again
      {std::chrono::milliseconds(500), "", "down", 2},   {std::chrono::milliseconds(5000), "", "", 3},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    now += steps[i].advance;
    answer = steps[i].answer;
    EXPECT_EQ(cache.Get(probe), steps[i].want) << "step " << i;
    EXPECT_EQ(probes, steps[i].probes) << "step " << i;
  }
}

TEST(ProbeCache, ConcurrentCallersShareOneProbe) {
  ProbeCache cache(std::chrono::hours(1));
  std::atomic<int> probes{0};
  std::vector<std::thread> callers;
  std::vector<std::string> got(8);
  for (size_t i = 0; i < got.size(); ++i) {
    callers.emplace_back([&, i] {
      got[i] = cache.Get([&] {
        ++probes;
        return std::string("docker: not running");
      });
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(probes.load(), 1);
  for (const auto& g : got) EXPECT_EQ(g, "docker: not running");
}

}  // namespace
}  // namespace vantrel::runnercfg
