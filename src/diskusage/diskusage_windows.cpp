/*
 * Finds the root of the volume holding the path, then asks Windows for that volume's space,
 * stopping at the first step that fails.
 */
#if defined(_WIN32)

#include <string>

#include "base/format.h"
#include "diskusage/diskusage.h"
#include "sys/fs.h"
#include "sys/win/win32.h"

namespace vantrel::diskusage {

base::Result<Space> Usage(const std::string& path) {
  if (path.empty()) return base::Errorf("GetDiskFreeSpaceEx: empty path");
  if (auto err = sys::RefuseNul("GetDiskFreeSpaceEx", path); !err.ok()) return err;
  const std::wstring wide = sys::win::Widen(path);
  // GetDiskFreeSpaceEx takes directories only; asking for the volume the
  // path lives on also answers for a file, as statvfs does.
  if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return sys::win::PathError("GetDiskFreeSpaceEx", path, ::GetLastError());
  }
  std::wstring volume(MAX_PATH + 1, L'\0');
  if (!::GetVolumePathNameW(wide.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    return sys::win::PathError("GetVolumePathName", path, ::GetLastError());
  }
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  if (!::GetDiskFreeSpaceExW(volume.c_str(), &available, &total, nullptr)) {
    return sys::win::PathError("GetDiskFreeSpaceEx", path, ::GetLastError());
  }
  Space space;
  // This figure respects per-user quotas; the fourth output, passed as nullptr, would be the
  // volume's free bytes regardless of them.
  space.Available = available.QuadPart;
  space.Total = total.QuadPart;
  return space;
}

}  // namespace vantrel::diskusage

#endif
