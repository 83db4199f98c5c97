#pragma once

// Free and total space of the file system that holds a path.

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vantrel::diskusage {

// Space of one file system, in bytes.
struct Space {
  uint64_t Available = 0;  // usable by the calling user (quota and reserved blocks excluded)
  uint64_t Total = 0;      // size of the whole file system
};

// The space of the file system holding `path`, which must exist. Fails
// with the operating system's reason ("statvfs /x: no such file or
// directory"). Thread-safe; keeps no state.
base::Result<Space> Usage(const std::string& path);

}  // namespace vantrel::diskusage
