#pragma once

// Host queries behind Detect, one implementation per platform
// (hardware_host_posix.cpp, hardware_host_windows.cpp). Each keeps no state
// and never fails: what cannot be read is reported as 0 (or 1 processor).

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::runnercfg {

// Logical processors this process may run on (its affinity mask where the
// platform has one); at least 1.
int64_t detectCPUs();

// Total physical memory in MiB, rounded down; 0 when unknown.
int64_t detectMemory();

// Total memory in bytes from the text of a Linux /proc/meminfo ("MemTotal:
// <n> kB" line); 0 when the line is missing or malformed. Portable, so it
// can be tested anywhere.
uint64_t memTotalFromMeminfo(std::string_view meminfo);

// As memTotalFromMeminfo for the file at `path`; 0 when it cannot be read.
uint64_t memTotalFromFile(const std::string& path);

}  // namespace vantrel::runnercfg
