#pragma once

// What the runner's host offers: processors, memory and the disk of the
// work directory, as the console shows them beside the settings and as the
// recommended settings (hardware_recommend.h) are derived from.
//
// Detection keeps no state and never fails: what cannot be determined is 0.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "diskusage/diskusage.h"

namespace vantrel::runnercfg {

struct Hardware {
  int64_t CPUs = 0;      // logical processors available to this process
  int64_t MemoryMB = 0;  // total physical memory in MiB, rounded down; 0: unknown
  int64_t DiskFree = 0;  // GiB available to this user on the work directory's file system; 0: unknown
  int64_t DiskSize = 0;  // GiB total of that file system; 0: unknown

  bool operator==(const Hardware&) const = default;
};

// {"CPUs", "MemoryMB", "DiskFree", "DiskSize"} in this order, integers.
nlohmann::ordered_json ToJSON(const Hardware& hw);

// Detects the host's resources. The disk is measured for `dir` or, while
// that cannot be measured (it does not exist yet), for its nearest parent
// that can.
Hardware Detect(const std::string& dir);

// Asks for the space of the file system of a path (diskusage::Usage).
using UsageFunc = std::function<base::Result<diskusage::Space>(const std::string&)>;

// The space of `dir`'s file system: asks `usage` for `dir`, then for each
// parent in turn until one answers. Gives zeros when none does before the
// path is empty or is its own parent ("/", ".").
diskusage::Space diskSpaceNear(const std::string& dir, const UsageFunc& usage);

}  // namespace vantrel::runnercfg
