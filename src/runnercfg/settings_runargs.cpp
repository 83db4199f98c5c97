#include <cstdio>
#include <string>
#include <vector>

#include "runnercfg/settings.h"

namespace vantrel::runnercfg {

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
    args.push_back(trimFloat(CPUs));
  }
  if (MemoryMB > 0) {
    args.push_back("--memory");
    args.push_back(std::to_string(MemoryMB) + "m");
  }
  if (PidsLimit > 0) {
    args.push_back("--pids-limit");
    args.push_back(std::to_string(PidsLimit));
  }
  return args;
}

}  // namespace vantrel::runnercfg
