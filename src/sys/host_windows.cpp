#include <windows.h>

#include <cerrno>

#include "base/format.h"
#include "sys/fs.h"
#include "sys/host.h"
#include "sys/win/win32.h"

namespace vantrel::sys {

using base::Error;
using base::Format;

std::string HostName() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return "";
  return win::Narrow(std::wstring_view(buf, n));
}

Error SyncFileSystem(const std::string&) { return Error(); }

const char* NullDevice() { return "NUL"; }

Error Examine(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos)
    return OsError("stat", path, path.empty() ? ENOENT : EINVAL);
  // No access asked for: only the attributes; backup semantics admit a
  // directory.
  win::UniqueHandle h(::CreateFileW(win::Widen(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return win::PathError("stat", path, ::GetLastError());
  return Error();
}

// Windows has no signals; a process is only ever reported with one here
// if a caller made one up.
std::string SignalText(int sig) { return Format("signal %d", sig); }

int64_t ProcessId() { return static_cast<int64_t>(::GetCurrentProcessId()); }

UserIds EffectiveIds() { return UserIds{}; }

base::Result<uint32_t> OwnerOf(const std::string& path) { return OsError("lstat", path, ENOSYS); }

}  // namespace vantrel::sys
