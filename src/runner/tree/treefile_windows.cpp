// The primitives of runner/tree/treefile_internal.h on Windows. There is no
// openat here, so a place is named by its full path instead, and kept
// from moving:
//
// - every directory from the tree's root down is opened in turn without
//   following a reparse point (FILE_FLAG_OPEN_REPARSE_POINT), refused when
//   it is one (a symbolic link or a junction), and its handle held open
//   without FILE_SHARE_DELETE, so that nobody can rename or remove it, or
//   swap a link in, until the operation is done: the full path keeps
//   naming the directories that were checked;
// - the file itself is opened or created with FILE_FLAG_OPEN_REPARSE_POINT
//   and refused when it is a reparse point; what stands at a name to be
//   created is removed first (a link itself, never its target), and the
//   new file is created with CREATE_NEW, owner-only when the mode asks.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <vector>

#include "runner/tree/treefile_internal.h"
#include "sys/fs.h"
#include "sys/win/win32.h"

namespace vantrel::runner::tree::treefile_internal {

using sys::win::UniqueHandle;
using sys::win::Widen;

struct TreeDir::Held {
  std::vector<UniqueHandle> handles;  // from the root down
  std::wstring path;                  // full path of the innermost one
};

TreeDir::TreeDir() = default;
TreeDir::TreeDir(TreeDir&&) noexcept = default;
TreeDir& TreeDir::operator=(TreeDir&&) noexcept = default;
TreeDir::~TreeDir() = default;

namespace {

constexpr DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::wstring fullPath(const TreeDir& dir, const std::string& name) {
  return dir.held->path + L"\\" + Widen(name);
}

// Opens a directory (or whatever stands at `path`) for its attributes
// only, not following a reparse point, and holding it in place.
UniqueHandle openHeld(const std::wstring& path) {
  return UniqueHandle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareNoDelete, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
}

// Windows reads these names as devices in every folder, in any case,
// with any extension ("nul.txt") and with trailing spaces or dots.
bool IsDeviceName(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

}  // namespace

base::Result<TreeDir> OpenRoot(const std::string& root) {
  TreeDir dir;
  dir.shown = root;
  dir.held = std::make_unique<TreeDir::Held>();
  dir.held->path = Widen(root);
  // The root is the runner's own path and may be reached through links.
  UniqueHandle top(::CreateFileW(dir.held->path.c_str(), FILE_READ_ATTRIBUTES, kShareNoDelete, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!top.valid()) return sys::win::PathError("open", root, ::GetLastError());
  dir.held->handles.push_back(std::move(top));
  return dir;
}

base::Error OpenSubdir(TreeDir& dir, const std::string& elem, MissingDirs missing) {
  std::wstring& path = dir.held->path;
  path += L"\\" + Widen(elem);
  UniqueHandle h = openHeld(path);
  if (!h.valid() && missing == MissingDirs::create) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return sys::win::PathError("mkdir", dir.shown, ::GetLastError());
      }
      h = openHeld(path);
    }
  }
  if (!h.valid()) return sys::win::PathError("open", dir.shown, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info))
    return sys::win::PathError("stat", dir.shown, ::GetLastError());
  // A link here was not there when the path was resolved.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return sys::OsError("open", dir.shown, ELOOP);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return sys::OsError(missing == MissingDirs::create ? "mkdir" : "open", dir.shown, ENOTDIR);
  }
  dir.held->handles.push_back(std::move(h));
  return base::Error();
}

base::Result<TreeFile> OpenRegularAt(const TreeDir& dir, const std::string& name, const std::string& shown) {
  if (IsDeviceName(name)) return NotRegular(shown);
  std::wstring full = fullPath(dir, name);
  HANDLE h = ::CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return sys::win::PathError("open", shown, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  base::Error refused;
  if (!::GetFileInformationByHandle(h, &info)) {
    refused = sys::win::PathError("stat", shown, ::GetLastError());
  } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
             ::GetFileType(h) != FILE_TYPE_DISK) {
    // A link, a directory or a device is not a regular file.
    const DWORD kind = info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
    refused = NotRegular(shown, kind == FILE_ATTRIBUTE_DIRECTORY ? Found::directory : Found::other);
  }
  int fd = !refused.ok() ? -1 : ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return !refused.ok() ? refused : sys::OsError("open", shown, EMFILE);
  }
  TreeFile file;
  file.shown = shown;
  file.fd = sys::UniqueFd(fd);  // owns the handle from here on
  if (::fstat(fd, &file.info) != 0) return sys::OsError("stat", shown, errno);
  return file;
}

base::Error RemoveAt(const TreeDir& dir, const std::string& name, const std::string& shown,
                     const char* dir_op) {
  std::wstring path = fullPath(dir, name);
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return base::Error();
    return sys::win::PathError("stat", shown, err);
  }
  const bool link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) return sys::OsError(dir_op, shown, EISDIR);
  // A read-only file cannot be deleted; on POSIX only the directory's
  // rights count, and a job may leave read-only files in its workspace.
  // A link's flags are left alone: nothing is ever changed through one.
  if ((attrs & FILE_ATTRIBUTE_READONLY) != 0 && !link) {
    ::SetFileAttributesW(path.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(path.c_str())
                                                    : ::DeleteFileW(path.c_str());
  if (!ok && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return sys::win::PathError("remove", shown, ::GetLastError());
  }
  return base::Error();
}

// Creates `name` exclusively, never through a link, and hands it over as
// a C runtime descriptor.
base::Result<sys::UniqueFd> CreateAt(const TreeDir& dir, const std::string& name, mode_t mode,
                                     const std::string& shown) {
  std::wstring path = fullPath(dir, name);
  sys::win::OwnerOnly owner;
  SECURITY_ATTRIBUTES* sa = nullptr;
  if (sys::win::OwnerOnlyMode(mode)) {
    if (auto err = owner.Init(); !err.ok()) return err;
    sa = owner.get();
  }
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, sa, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sys::win::PathError("open", shown, ::GetLastError());
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    ::DeleteFileW(path.c_str());
    return sys::OsError("open", shown, EMFILE);
  }
  return sys::UniqueFd(fd);
}

base::Result<sys::UniqueFd> CreateTemporaryAt(const TreeDir& dir, const std::string& name, mode_t mode,
                                              const std::string& shown) {
  return CreateAt(dir, name, mode, shown);
}

// Whatever the error, a name is taken when anything stands there now.
bool NameTaken(const TreeDir& dir, const std::string& name, const base::Error&) {
  return ::GetFileAttributesW(fullPath(dir, name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

const std::string_view kTemporaryNameChars = "abcdefghijklmnopqrstuvwxyz0123456789";

// Every staged file is synced itself, whatever the durability allows.
bool MustSync(Durability) { return true; }

base::Error SyncFile(int fd, const std::string& shown) {
  if (::_commit(fd) != 0) return sys::OsError("sync", shown, errno);
  return base::Error();
}

base::Error RenameAt(const TreeDir& dir, const std::string& from, const std::string& to,
                     const std::string& shown) {
  std::wstring target = fullPath(dir, to);
  // Replacing a link at the name replaces the link; it is never written
  // through.
  if (DWORD code = sys::win::MoveReplacing(fullPath(dir, from), target)) {
    DWORD attrs = ::GetFileAttributesW(target.c_str());
    bool is_dir = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return is_dir ? sys::OsError("rename", shown, EISDIR) : sys::win::PathError("rename", shown, code);
  }
  return base::Error();
}

void RemoveQuietly(const TreeDir& dir, const std::string& name) {
  ::DeleteFileW(fullPath(dir, name).c_str());
}

}  // namespace vantrel::runner::tree::treefile_internal
