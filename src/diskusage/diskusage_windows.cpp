#if defined(_WIN32)

#include <windows.h>

#include <string>

#include "base/format.h"
#include "diskusage/diskusage.h"

namespace vantrel::diskusage {

namespace {

// `text` (UTF-8) as a wide string; empty on a conversion failure.
std::wstring widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(),
                        n);
  return out;
}

}  // namespace

base::Result<Space> Usage(const std::string& path) {
  std::wstring wide = widen(path);
  if (wide.empty()) return base::Errorf("GetDiskFreeSpaceEx %s: invalid path", path);
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  if (!::GetDiskFreeSpaceExW(wide.c_str(), &available, &total, nullptr)) {
    return base::Errorf("GetDiskFreeSpaceEx %s: error %d", path, static_cast<int>(::GetLastError()));
  }
  Space space;
  space.Available = available.QuadPart;
  space.Total = total.QuadPart;
  return space;
}

}  // namespace vantrel::diskusage

#endif
