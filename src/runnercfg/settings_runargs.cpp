#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runnercfg/settings.h"

namespace vantrel::runnercfg {

namespace {

// Docker keeps these limits as int64 counts of nano-CPUs and of bytes. A
// hand-edited settings file may hold far more; such a value is passed on
// as the largest one Docker can hold rather than one that wraps around
// inside it.
constexpr double kMaxCPUs = 9223372036.85;         // INT64_MAX nano-CPUs, two decimals down
constexpr int64_t kMaxMemoryMB = INT64_MAX >> 20;  // INT64_MAX bytes in whole MiB

}  // namespace

std::string trimFloat(double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s(buf);
  if (s.find('.') == std::string::npos) return s;  // "inf", "nan"
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::vector<std::string> Settings::RunArgs() const {
  std::vector<std::string> args;
  if (CPUs > 0) {
    args.push_back("--cpus");
    args.push_back(trimFloat(CPUs > kMaxCPUs ? kMaxCPUs : CPUs));
  }
  if (MemoryMB > 0) {
    args.push_back("--memory");
    args.push_back(std::to_string(MemoryMB > kMaxMemoryMB ? kMaxMemoryMB : MemoryMB) + "m");
  }
  if (PidsLimit > 0) {
    args.push_back("--pids-limit");
    args.push_back(std::to_string(PidsLimit));
  }
  return args;
}

}  // namespace vantrel::runnercfg
