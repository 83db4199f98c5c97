#if defined(_WIN32)

#include <windows.h>

#include <filesystem>

#include "runner/cache/cleanup_entry.h"

namespace vantrel::runner::cache {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochOffset = 116444736000000000LL;

}  // namespace

std::optional<std::chrono::system_clock::time_point> entryModTime(const std::string& path) {
  // The attributes of a reparse point (a symbolic link or junction) are its own.
  std::wstring wide = std::filesystem::path(std::u8string(path.begin(), path.end())).wstring();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  int64_t ticks =
      (static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  auto since_epoch = std::chrono::nanoseconds((ticks - kEpochOffset) * 100);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace vantrel::runner::cache

#endif
