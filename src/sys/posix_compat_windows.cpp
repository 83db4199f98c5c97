#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sys/win32.h"

namespace vantrel_posix_compat {

namespace {

// Seconds since 1970 from a FILETIME (100 ns units since 1601).
time_t UnixTime(const FILETIME& ft) {
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  constexpr unsigned long long kEpochDelta = 116444736000000000ULL;
  if (t.QuadPart < kEpochDelta) return 0;
  return static_cast<time_t>((t.QuadPart - kEpochDelta) / 10000000ULL);
}

// The wide form of `path`, with the \\?\ prefix that lifts MAX_PATH when
// an absolute path needs it.
std::wstring LongPath(const char* path) {
  std::wstring w = vantrel::sys::win::Widen(path);
  const bool drive_absolute = w.size() >= 3 && w[1] == L':' && (w[2] == L'\\' || w[2] == L'/');
  if (w.size() < MAX_PATH - 12 || !drive_absolute) return w;
  for (auto& c : w) {
    if (c == L'/') c = L'\\';
  }
  return L"\\\\?\\" + w;
}

}  // namespace

int lstat(const char* path, struct stat* st) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  *st = {};
  if (!::GetFileAttributesExW(LongPath(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD err = ::GetLastError();
    // A device name ("NUL", "con") is a device in every folder; some
    // systems answer so rather than with attributes.
    if (err == ERROR_BAD_DEV_TYPE) {
      st->st_mode = S_IFCHR | 0666;
      st->st_nlink = 1;
      return 0;
    }
    errno = vantrel::sys::win::ErrnoOf(err);
    return -1;
  }
  const DWORD attrs = data.dwFileAttributes;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    st->st_mode = S_IFLNK | 0777;
  } else if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    st->st_mode = S_IFDIR | 0755;
  } else {
    st->st_mode = S_IFREG | ((attrs & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644);
    st->st_size =
        static_cast<off_t>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  }
  st->st_nlink = 1;
  st->st_mtime = UnixTime(data.ftLastWriteTime);
  st->st_atime = UnixTime(data.ftLastAccessTime);
  st->st_ctime = UnixTime(data.ftCreationTime);
  return 0;
}

}  // namespace vantrel_posix_compat
