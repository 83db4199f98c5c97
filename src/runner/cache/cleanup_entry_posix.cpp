/*
 * Reads a path's own modification time through lstat, on platforms other than Windows, and
 * converts it to the system clock's time point.
 */
#if !defined(_WIN32)

#include <sys/stat.h>

#include "runner/cache/cleanup_entry.h"

namespace vantrel::runner::cache {

std::optional<std::chrono::system_clock::time_point> entryModTime(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
#if defined(__APPLE__)
  const struct timespec& ts = st.st_mtimespec;
#else
  const struct timespec& ts = st.st_mtim;
#endif
  // The sum is in nanoseconds; the cast below truncates it to the clock's tick, which may be
  // coarser.
  auto since_epoch = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace vantrel::runner::cache

#endif
