#include "runnercfg/docker_probe.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testutil/fake_processes.h"

namespace vantrel::runnercfg {
namespace {

// A client whose probe (`docker info`) answers `answer`: nothing when it
// is empty, else that text as its failure; every probe is a call of
// `procs`.
void answerProbes(testutil::FakeProcesses& procs, const std::string& answer) {
  using testutil::ProcessAnswer;
  procs.On("docker", {"info"}, {ProcessAnswer::Computed([&answer](const sys::Command&) {
             return answer.empty() ? ProcessAnswer::Exit(0, "28.2.2\n")
                                   : ProcessAnswer::Exit(1, answer + "\n");
           })});
}

TEST(ProbeCache, ProbesAgainOnlyOnceTheResultIsTooOld) {
  base::DeadlineClock::time_point now{};
  testutil::FakeProcesses procs;
  std::string answer = "";
  answerProbes(procs, answer);
  const runner::docker::Client docker("docker", "r", procs);
  ProbeCache cache(docker, std::chrono::seconds(2), [&] { return now; });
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
    EXPECT_EQ(cache.Get(base::Context::Background()), steps[i].want) << "step " << i;
    EXPECT_EQ(static_cast<int>(procs.Calls().size()), steps[i].probes) << "step " << i;
  }
}

TEST(ProbeCache, ConcurrentCallersShareOneProbe) {
  testutil::FakeProcesses procs;
  const std::string answer = "docker: not running";
  answerProbes(procs, answer);
  const runner::docker::Client docker("docker", "r", procs);
  ProbeCache cache(docker, std::chrono::hours(1));
  std::vector<std::thread> callers;
  std::vector<std::string> got(8);
  for (size_t i = 0; i < got.size(); ++i) {
    callers.emplace_back([&, i] { got[i] = cache.Get(base::Context::Background()); });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(procs.Calls().size(), 1u);
  for (const auto& g : got) EXPECT_EQ(g, "docker: not running");
}

}  // namespace
}  // namespace vantrel::runnercfg
