#include "runnercfg/hardware.h"

#include <filesystem>

#include "runnercfg/hardware_host.h"

namespace vantrel::runnercfg {

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

// The directory holding `path`: "/a/b" for "/a/b/c", "." for a bare name,
// "/" for "/" and "." for ".", so the walk up ends at a fixed point.
std::string parentDir(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return ".";
  return parent.string();
}

}  // namespace

nlohmann::ordered_json ToJSON(const Hardware& hw) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["CPUs"] = hw.CPUs;
  j["MemoryMB"] = hw.MemoryMB;
  j["DiskFree"] = hw.DiskFree;
  j["DiskSize"] = hw.DiskSize;
  return j;
}

diskusage::Space diskSpaceNear(const std::string& dir, const UsageFunc& usage) {
  std::string path = dir;
  for (;;) {
    auto space = usage(path);
    if (space.ok()) return *space;
    if (path.empty()) return {};
    std::string parent = parentDir(path);
    if (parent == path) return {};
    path = std::move(parent);
  }
}

Hardware Detect(const std::string& dir) {
  Hardware hw;
  hw.CPUs = detectCPUs();
  hw.MemoryMB = detectMemory();
  diskusage::Space space = diskSpaceNear(dir, diskusage::Usage);
  hw.DiskFree = static_cast<int64_t>(space.Available / kGiB);
  hw.DiskSize = static_cast<int64_t>(space.Total / kGiB);
  return hw;
}

}  // namespace vantrel::runnercfg
