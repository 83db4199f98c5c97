// sys/filelock.h with LockFileEx. The lock covers one byte far past any
// content, so that whoever finds it held can still read the holder's note
// at the start of the file (Windows locks are mandatory for the range they
// cover).

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "sys/filelock.h"
#include "sys/filelock_internal.h"
#include "sys/fs.h"
#include "sys/win/win32.h"

namespace vantrel::sys {

namespace {

// The locked byte: offset 2^62, which no note reaches.
constexpr DWORD kLockOffsetHigh = 0x40000000;

}  // namespace

base::Result<FileLock> FileLock::TryLock(const std::string& path) {
  if (auto err = RefuseNul("open", path); !err.ok()) return err;
  win::OwnerOnly owner;
  if (base::Error err = owner.Init(); !err.ok()) return err;
  win::UniqueHandle h(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, owner.get(),
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
  if (!h.valid()) return win::PathError("open", path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return win::PathError("open", path, ::GetLastError());
  // The reparse point itself was opened, not what it names: refuse it.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return OsError("open", path, ELOOP);
  OVERLAPPED ov{};
  ov.OffsetHigh = kLockOffsetHigh;
  if (!::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return filelock_internal::heldError(path);
    return win::PathError("lock", path, code);
  }
  // The descriptor owns the handle from here; closing it releases the lock.
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_RDWR | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return OsError("open", path, errno);
  h.Release();
  return FileLock(UniqueFd(fd), path);
}

}  // namespace vantrel::sys
