/*
 * Checks the docker run flags made from the settings' limits and the number format that the CPU
 * flag uses.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "runnercfg/settings.h"

namespace vantrel::runnercfg {
namespace {

TEST(TrimFloat, TwoDecimalsWithoutTrailingZeros) {
  // Rounding comes first and zeros are stripped after it: 0.004 becomes 0.00 and then "0", while
  // 0.126 becomes "0.13".
  const struct {
    double in;
    std::string want;
  } cases[] = {
      {1.5, "1.5"},    {2, "2"},         {0.25, "0.25"},  {10, "10"},   {0.004, "0"},
      {0.005, "0.01"}, {100.5, "100.5"}, {0.126, "0.13"}, {512, "512"}, {0, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trimFloat(c.in), c.want);
  }
}

TEST(RunArgs, FlagsForTheLimitsThatAreSet) {
  using Strings = std::vector<std::string>;
  // Zero leaves a flag out. The caps are the int64 maximum in Docker's units, rounded down:
  // 9223372036854775807 nano-CPUs is 9223372036.85 CPUs, and the same number of bytes divided by
  // 1048576 is 8796093022207 MiB. Rounding up would overflow.
  const struct {
    double cpus;
    int64_t memory, pids;
    Strings want;
  } cases[] = {
      {1.5, 2048, 4096, {"--cpus", "1.5", "--memory", "2048m", "--pids-limit", "4096"}},
      {0, 2048, 0, {"--memory", "2048m"}},
      {2, 0, 0, {"--cpus", "2"}},
      {0, 0, 100, {"--pids-limit", "100"}},
      {0, 0, 0, {}},
      // Beyond what Docker holds (int64 nano-CPUs and bytes): its largest.
      {1e30,
       INT64_MAX,
       INT64_MAX,
       {"--cpus", "9223372036.85", "--memory", "8796093022207m", "--pids-limit", "9223372036854775807"}},
      {9223372036.85,
       8796093022207,
       1,
       {"--cpus", "9223372036.85", "--memory", "8796093022207m", "--pids-limit", "1"}},
      {std::numeric_limits<double>::infinity(), 0, 0, {"--cpus", "9223372036.85"}},
  };
  for (const auto& c : cases) {
    Settings s = Defaults(1);
    s.CPUs = c.cpus;
    s.MemoryMB = c.memory;
    s.PidsLimit = c.pids;
    s.MaxDiskGB = 50;  // produces no flag
    s.JobTimeoutMin = 5;
    EXPECT_EQ(s.RunArgs(), c.want);
  }
}

}  // namespace
}  // namespace vantrel::runnercfg
