#include "runnercfg/hardware_recommend.h"

#include <algorithm>
#include <cmath>

namespace vantrel::runnercfg {

namespace {

constexpr int64_t kHostMemoryMB = 1024;  // kept for the host
constexpr int64_t kJobMemoryMB = 2048;   // planned per job
constexpr int64_t kJobDiskGB = 10;       // planned per job
constexpr int64_t kMaxConcurrency = 8;

// Jobs the host can run at once, from its processors, memory and disk.
int64_t concurrencyFor(const Hardware& hw, int64_t spare) {
  int64_t by_cpus = std::max<int64_t>(1, spare / 2);
  int64_t by_memory =
      hw.MemoryMB > 0 ? std::max<int64_t>(1, (hw.MemoryMB - kHostMemoryMB) / kJobMemoryMB) : 1;
  int64_t by_disk = hw.DiskFree > 0 ? std::max<int64_t>(1, hw.DiskFree / kJobDiskGB) : 64;
  return std::max<int64_t>(1, std::min({by_cpus, by_memory, by_disk, kMaxConcurrency}));
}

}  // namespace

Settings Recommend(const Hardware& hw) {
  Settings s = Defaults(1);
  int64_t cpus = hw.CPUs > 0 ? hw.CPUs : 1;
  int64_t spare = cpus - 1;
  s.Concurrency = concurrencyFor(hw, spare);
  // Processors per job, rounded down to a half, at least one.
  double per_job = std::max(static_cast<double>(spare) / static_cast<double>(s.Concurrency), 1.0);
  s.CPUs = std::floor(per_job * 2) / 2;
  if (hw.MemoryMB > 0) {
    int64_t memory = std::max<int64_t>((hw.MemoryMB - kHostMemoryMB) / s.Concurrency, 512);
    s.MemoryMB = memory / 256 * 256;
  }
  s.PidsLimit = 4096;
  if (hw.DiskFree > 0) {
    s.MaxImages = std::clamp<int64_t>(hw.DiskFree / 2, 5, 50);
    s.MaxDiskGB = std::max<int64_t>(hw.DiskFree * 6 / 10, 5);
    s.PruneCacheGB = std::max<int64_t>(hw.DiskFree / 10, 2);
  }
  return s;
}

void ApplyRecommended(const Settings& rec, Settings& s) {
  s.Concurrency = rec.Concurrency;
  s.CPUs = rec.CPUs;
  s.MemoryMB = rec.MemoryMB;
  s.PidsLimit = rec.PidsLimit;
  s.MaxImages = rec.MaxImages;
  s.MaxDiskGB = rec.MaxDiskGB;
  s.PruneCacheGB = rec.PruneCacheGB;
}

}  // namespace vantrel::runnercfg
