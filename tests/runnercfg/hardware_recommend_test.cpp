#include "runnercfg/hardware_recommend.h"

#include <gtest/gtest.h>

namespace vantrel::runnercfg {
namespace {

struct RecommendCase {
  Hardware hw;
  int64_t concurrency;
  double cpus;
  int64_t memory_mb;
  int64_t max_images;
  int64_t max_disk_gb;
  int64_t prune_cache_gb;
};

TEST(RecommendTest, CapacityAndLimitsFollowTheHardware) {
  const RecommendCase cases[] = {
      // CPUs, MemoryMB, DiskFree, DiskSize
      {{8, 16384, 200, 500}, 3, 2, 5120, 50, 120, 20},
      {{2, 4096, 30, 60}, 1, 1, 3072, 15, 18, 3},
      {{16, 0, 0, 0}, 1, 15, 0, 20, 0, 10},  // memory and disk unknown
      {{12, 32768, 400, 1000}, 5, 2, 6144, 50, 240, 40},
      {{1, 1000, 5, 20}, 1, 1, 512, 5, 5, 2},                   // less memory than the host keeps
      {{0, 0, 0, 0}, 1, 1, 0, 20, 0, 10},                       // nothing known
      {{64, 262144, 1000, 2000}, 8, 7.5, 32512, 50, 600, 100},  // capped at 8; half processors
      {{32, 65536, 25, 100}, 2, 15.5, 32256, 12, 15, 2},        // disk decides
      {{4, 8192, 15, 100}, 1, 3, 7168, 7, 9, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "hardware " << ToJSON(c.hw).dump());
    Settings got = Recommend(c.hw);
    EXPECT_EQ(got.Concurrency, c.concurrency);
    EXPECT_EQ(got.CPUs, c.cpus);
    EXPECT_EQ(got.MemoryMB, c.memory_mb);
    EXPECT_EQ(got.PidsLimit, 4096);
    EXPECT_EQ(got.MaxImages, c.max_images);
    EXPECT_EQ(got.MaxDiskGB, c.max_disk_gb);
    EXPECT_EQ(got.PruneCacheGB, c.prune_cache_gb);

    // Everything else is the defaults: applying the recommendation to the
    // defaults gives all of it.
    Settings rest = Defaults(1);
    ApplyRecommended(got, rest);
    EXPECT_TRUE(got == rest);
    // A recommendation is always a valid setting.
    EXPECT_TRUE(got.Validate().ok()) << got.Validate().Message();
  }
}

TEST(RecommendTest, ApplyingLeavesTheOtherSettingsAsTheyAre) {
  const Settings rec = Recommend(Hardware{8, 16384, 200, 500});
  Settings s = Defaults(1);
  s.PullPolicy = "never";
  s.CleanupWork = false;
  s.Concurrency = 9;
  ApplyRecommended(rec, s);
  EXPECT_EQ(s.PullPolicy, "never");
  EXPECT_FALSE(s.CleanupWork);
  EXPECT_EQ(s.Concurrency, 3);
  // All the recommendation computed was taken: with the two other
  // settings put back, it is the recommendation.
  s.PullPolicy = rec.PullPolicy;
  s.CleanupWork = rec.CleanupWork;
  EXPECT_TRUE(s == rec);
}

}  // namespace
}  // namespace vantrel::runnercfg
