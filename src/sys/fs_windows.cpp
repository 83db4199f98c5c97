// Reading and writing files, creating and removing directories, with the
// Windows API (UTF-16 paths). Modes have no meaning on Windows, but a
// mode without group and other bits (0600, 0700) asks for a file only its
// owner may read: such files are created with an owner-only ACL.

#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "base/format.h"
#include "sys/fs.h"
#include "sys/win/win32.h"

namespace vantrel::sys {

using base::Error;
using base::Result;

namespace {

using win::UniqueHandle;

Error writeAll(HANDLE h, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 20));
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr))
      return win::PathError("write", path, ::GetLastError());
    data.remove_prefix(n);
  }
  return Error();
}

// Opens `path` for writing with `disposition`, owner-only when `mode`
// asks for it.
Result<UniqueHandle> create(const std::string& path, DWORD disposition, mode_t mode) {
  win::OwnerOnly owner;
  SECURITY_ATTRIBUTES* sa = nullptr;
  if (win::OwnerOnlyMode(mode)) {
    if (Error err = owner.Init(); !err.ok()) return err;
    sa = owner.get();
  }
  UniqueHandle h(::CreateFileW(win::Widen(path).c_str(), GENERIC_WRITE, 0, sa, disposition,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return win::PathError("open", path, ::GetLastError());
  return h;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The parent of `path` with either separator, or empty at a root ("C:\",
// "\\server\share", "/") or for a bare name.
std::string Parent(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  size_t sep = path.find_last_of("/\\", end == 0 ? 0 : end - 1);
  if (sep == std::string::npos) return std::string();
  size_t keep = sep;
  while (keep > 0 && IsSeparator(path[keep - 1])) --keep;
  if (keep == 0 || (keep == 2 && path[1] == ':')) return std::string();
  return path.substr(0, keep);
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  if (auto err = RefuseNul("open", path); !err.ok()) return err;
  UniqueHandle h(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win::PathError("open", path, ::GetLastError());
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr))
      return win::PathError("read", path, ::GetLastError());
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

Error WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  if (auto err = RefuseNul("open", path); !err.ok()) return err;
  auto h = create(path, CREATE_ALWAYS, mode);
  if (!h) return h.error();
  if (auto err = writeAll(h->get(), data, path); !err.ok()) return err;
  return Error();
}

Error WriteFileAtomic(const std::string& path, const std::string& tmp_path, std::string_view data,
                      mode_t mode) {
  if (auto err = RefuseNul("rename", path); !err.ok()) return err;
  if (auto err = RefuseNul("open", tmp_path); !err.ok()) return err;
  // As on POSIX systems: a stale temporary file (or a link planted in its
  // place) is removed, never reused, and the new one is created
  // exclusively with its access rules from the start.
  const std::wstring wtmp = win::Widen(tmp_path);
  (void)::DeleteFileW(wtmp.c_str());
  auto h = create(tmp_path, CREATE_NEW, mode);
  if (!h) return h.error();
  Error err = writeAll(h->get(), data, tmp_path);
  if (err.ok() && !::FlushFileBuffers(h->get())) err = win::PathError("sync", tmp_path, ::GetLastError());
  h->Reset();
  if (err.ok()) {
    if (DWORD code = win::MoveReplacing(wtmp, win::Widen(path)))
      err = win::PathError("rename", tmp_path, code);
  }
  if (!err.ok()) ::DeleteFileW(wtmp.c_str());
  return err;
}

Error MkdirAll(const std::string& path, mode_t mode) {
  if (auto err = RefuseNul("mkdir", path); !err.ok()) return err;
  if (path.empty()) return Error();
  DWORD attrs = ::GetFileAttributesW(win::Widen(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return Error();
    return OsError("mkdir", path, ENOTDIR);
  }
  std::string parent = Parent(path);
  if (!parent.empty() && parent != path) {
    if (auto err = MkdirAll(parent, mode); !err.ok()) return err;
  }
  win::OwnerOnly owner;
  SECURITY_ATTRIBUTES* sa = nullptr;
  if (win::OwnerOnlyMode(mode)) {
    if (Error err = owner.Init(); !err.ok()) return err;
    sa = owner.get();
  }
  if (!::CreateDirectoryW(win::Widen(path).c_str(), sa) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return win::PathError("mkdir", path, ::GetLastError());
  }
  return Error();
}

Result<EntryType> TypeOf(const std::string& path) {
  if (auto err = RefuseNul("lstat", path); !err.ok()) return err;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(win::Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD err = ::GetLastError();
    // A device name ("NUL", "con") is a device in every folder.
    if (err == ERROR_BAD_DEV_TYPE) return EntryType::other;
    return win::PathError("lstat", path, err);
  }
  const DWORD attrs = data.dwFileAttributes;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryType::link;
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::dir;
  return EntryType::file;
}

// A reparse point's target is not read: code that meets a link in a tree
// a job controls refuses it there rather than follow it.
Result<std::string> ReadLink(const std::string& path) { return OsError("readlink", path, EINVAL); }

Error Rename(const std::string& from, const std::string& to) {
  if (auto err = RefuseNul("rename", from); !err.ok()) return err;
  if (auto err = RefuseNul("rename", to); !err.ok()) return err;
  if (!::MoveFileExW(win::Widen(from).c_str(), win::Widen(to).c_str(), 0)) {
    return win::PathError("rename", from, ::GetLastError());
  }
  return Error();
}

Error SetMode(const std::string& path, mode_t mode) {
  if (auto err = RefuseNul("chmod", path); !err.ok()) return err;
  const std::wstring w = win::Widen(path);
  const DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win::PathError("chmod", path, ::GetLastError());
  const DWORD want = (mode & 0200) != 0 ? attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                                        : attrs | FILE_ATTRIBUTE_READONLY;
  if (want != attrs && !::SetFileAttributesW(w.c_str(), want))
    return win::PathError("chmod", path, ::GetLastError());
  return Error();
}

Error RestrictMode(const std::string&, mode_t) { return Error(); }

}  // namespace vantrel::sys
