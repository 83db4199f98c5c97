#if !defined(_WIN32)

#if defined(__linux__)
#include <sched.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "runnercfg/hardware_host.h"

namespace vantrel::runnercfg {

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

#if defined(__linux__)
struct CpuSetFree {
  void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

// Processors in this process's affinity mask; 0 when it cannot be read.
// The set grows until it holds every processor the kernel knows.
int64_t affinityCount() {
  for (int n = 1024; n <= (1 << 20); n *= 2) {
    std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(n));
    if (!set) return 0;
    size_t size = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(size, set.get());
    if (::sched_getaffinity(0, size, set.get()) == 0) return CPU_COUNT_S(size, set.get());
    if (errno != EINVAL) return 0;
  }
  return 0;
}
#else
int64_t affinityCount() { return 0; }
#endif

}  // namespace

int64_t detectCPUs() {
  if (int64_t n = affinityCount(); n > 0) return n;
  if (long n = ::sysconf(_SC_NPROCESSORS_ONLN); n > 0) return n;
  if (unsigned n = std::thread::hardware_concurrency(); n > 0) return n;
  return 1;
}

int64_t detectMemory() {
  // /proc/meminfo where there is one (Linux); it reflects the memory a
  // container runtime exposes. Otherwise the physical page count.
  uint64_t bytes = memTotalFromFile("/proc/meminfo");
  if (bytes == 0) {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  }
  return static_cast<int64_t>(bytes / kMiB);
}

}  // namespace vantrel::runnercfg

#endif
