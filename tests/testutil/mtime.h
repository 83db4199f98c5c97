#pragma once

// Sets the modification time of a file or directory itself (a link's own,
// never its target's) for tests that age cache folders.

#include <string>

#if defined(_WIN32)
#include <windows.h>

#include "sys/win/win32.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace vantrel::testutil {

// `seconds` since 1970-01-01 UTC; false when the time cannot be set.
inline bool SetModTime(const std::string& path, int64_t seconds) {
#if defined(_WIN32)
  // The C runtime's utime opens directories as files and fails on them.
  sys::win::UniqueHandle h(::CreateFileW(sys::win::Widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return false;
  // 100-nanosecond intervals since 1601-01-01.
  const int64_t ticks = seconds * 10000000LL + 116444736000000000LL;
  FILETIME ft{static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(ticks >> 32)};
  return ::SetFileTime(h.get(), nullptr, &ft, &ft) != 0;
#else
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
#endif
}

}  // namespace vantrel::testutil
