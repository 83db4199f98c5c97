#pragma once

// File facts the cache pruning needs that the standard library cannot give
// without following symbolic links. One implementation per platform
// (cleanup_entry_posix.cpp, cleanup_entry_windows.cpp).

#include <chrono>
#include <optional>
#include <string>

namespace vantrel::runner::cache {

// The modification time of `path` itself (of a symbolic link, not of its
// target); nullopt when it cannot be read.
std::optional<std::chrono::system_clock::time_point> entryModTime(const std::string& path);

}  // namespace vantrel::runner::cache
