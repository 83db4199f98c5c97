/*
 * Answers the processor and memory queries on Windows with fallbacks instead of errors: an
 * unusable affinity mask leads to the runtime's processor count and then to 1, a failed memory
 * call to 0.
 */
#if defined(_WIN32)

#include <windows.h>

#include <bit>
#include <thread>

#include "runnercfg/hardware_host.h"

namespace vantrel::runnercfg {

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

static_assert(sizeof(MEMORYSTATUSEX) == 64, "GlobalMemoryStatusEx expects the 64-byte record");

}  // namespace

int64_t detectCPUs() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
    return std::popcount(static_cast<unsigned long long>(process_mask));
  }
  if (unsigned n = std::thread::hardware_concurrency(); n > 0) return n;
  return 1;
}

int64_t detectMemory() {
  MEMORYSTATUSEX status{};
  // Windows rejects the call unless dwLength holds the record's size beforehand.
  status.dwLength = sizeof(status);
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<int64_t>(status.ullTotalPhys / kMiB);
}

}  // namespace vantrel::runnercfg

#endif
