#include <windows.h>

#include "base/format.h"
#include "base/host.h"
#include "base/win32.h"

namespace vantrel::base {

std::string HostName() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return "";
  return win::Narrow(std::wstring_view(buf, n));
}

LocalTime ToLocalTime(std::time_t t) {
  LocalTime out;
  if (::localtime_s(&out.tm, &t) != 0) {
    ::gmtime_s(&out.tm, &t);
    return out;
  }
  // The offset is the local time read back as if it were UTC, minus t.
  std::tm copy = out.tm;
  out.offset = static_cast<long>(::_mkgmtime(&copy) - t);
  return out;
}

Error SyncFileSystem(const std::string&) { return Error(); }

const char* NullDevice() { return "NUL"; }

// Windows has no signals; a process is only ever reported with one here
// if a caller made one up.
std::string SignalText(int sig) { return Format("signal %d", sig); }

}  // namespace vantrel::base
