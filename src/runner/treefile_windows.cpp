// Files in trees a job controls, on Windows. There is no openat here, so
// the place is walked by full path instead, and kept from moving:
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

#include "base/format.h"
#include "runner/treefile.h"
#include "runner/treefile_internal.h"
#include "sys/crypto.h"
#include "sys/fs.h"
#include "sys/win32.h"

namespace vantrel::runner {

namespace {

using treefile_internal::NotRegular;
using treefile_internal::SplitLast;

using sys::win::UniqueHandle;
using sys::win::Widen;

enum class MissingDirs { fail, create };

constexpr DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens a directory (or whatever stands at `path`) for its attributes
// only, not following a reparse point, and holding it in place.
UniqueHandle openHeld(const std::wstring& path) {
  return UniqueHandle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareNoDelete, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
}

// The directories from the root to a place, held open.
struct HeldDir {
  std::vector<UniqueHandle> held;
  std::wstring path;  // full path of the innermost one
  std::string shown;  // the same, for messages
};

base::Result<HeldDir> openTreeDir(const std::string& root, const std::string& rel, MissingDirs missing) {
  HeldDir d;
  d.path = Widen(root);
  d.shown = root;
  // The root is the runner's own path and may be reached through links.
  UniqueHandle top(::CreateFileW(d.path.c_str(), FILE_READ_ATTRIBUTES, kShareNoDelete, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!top.valid()) return sys::win::PathError("open", root, ::GetLastError());
  d.held.push_back(std::move(top));
  size_t pos = 0;
  while (pos < rel.size()) {
    size_t slash = rel.find('/', pos);
    if (slash == std::string::npos) slash = rel.size();
    std::string elem = rel.substr(pos, slash - pos);
    pos = slash + 1;
    if (elem.empty() || elem == ".") continue;
    d.path += L"\\" + Widen(elem);
    d.shown = sys::JoinPath(d.shown, elem);
    UniqueHandle h = openHeld(d.path);
    if (!h.valid() && missing == MissingDirs::create) {
      DWORD err = ::GetLastError();
      if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
        if (!::CreateDirectoryW(d.path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
          return sys::win::PathError("mkdir", d.shown, ::GetLastError());
        }
        h = openHeld(d.path);
      }
    }
    if (!h.valid()) return sys::win::PathError("open", d.shown, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info))
      return sys::win::PathError("stat", d.shown, ::GetLastError());
    // A link here was not there when the path was resolved.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return sys::OsError("open", d.shown, ELOOP);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return sys::OsError(missing == MissingDirs::create ? "mkdir" : "open", d.shown, ENOTDIR);
    }
    d.held.push_back(std::move(h));
  }
  return d;
}

struct NewPlace {
  HeldDir dir;
  std::wstring path;  // full path of the name
  std::string shown;
};

base::Result<NewPlace> openParent(const std::string& root, std::string_view path, TreeView view,
                                  MissingDirs missing = MissingDirs::create) {
  auto rel = ResolveInTree(root, path, view, FinalLink::keep);
  if (!rel.ok()) return rel.error();
  auto [parent, name] = SplitLast(*rel);
  auto dir = openTreeDir(root, parent, missing);
  if (!dir.ok()) return dir.error();
  std::wstring full = dir->path + L"\\" + Widen(name);
  std::string shown = sys::JoinPath(dir->shown, name);
  return NewPlace{std::move(dir).value(), std::move(full), std::move(shown)};
}

// Removes what stands at `place` (a link itself, never its target); a
// directory is refused with `op`'s "is a directory". Nothing there is fine.
base::Error removeExisting(const NewPlace& place, const char* op) {
  DWORD attrs = ::GetFileAttributesW(place.path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return base::Error();
    return sys::win::PathError("stat", place.shown, err);
  }
  const bool link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) return sys::OsError(op, place.shown, EISDIR);
  // A read-only file cannot be deleted; on POSIX only the directory's
  // rights count, and a job may leave read-only files in its workspace.
  // A link's flags are left alone: nothing is ever changed through one.
  if ((attrs & FILE_ATTRIBUTE_READONLY) != 0 && !link) {
    ::SetFileAttributesW(place.path.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(place.path.c_str())
                                                    : ::DeleteFileW(place.path.c_str());
  if (!ok && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return sys::win::PathError("remove", place.shown, ::GetLastError());
  }
  return base::Error();
}

// Creates `path` exclusively, never through a link, and hands it over as a
// C runtime descriptor.
base::Result<sys::UniqueFd> createExclusive(const std::wstring& path, mode_t mode, const std::string& shown) {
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

std::string temporaryName() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[12] = {};
  (void)sys::RandomBytes(bytes, sizeof bytes);  // on failure the exclusive create still holds
  std::string name = ".vantrel-copy-";
  for (unsigned char b : bytes) name += kChars[b % (sizeof kChars - 1)];
  return name;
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

base::Result<TreeFile> OpenRegularInTree(const std::string& root, std::string_view path, TreeView view) {
  auto rel = ResolveInTree(root, path, view, FinalLink::follow);
  if (!rel.ok()) return rel.error();
  if (*rel == ".") return NotRegular(root);
  auto [parent, name] = SplitLast(*rel);
  auto dir = openTreeDir(root, parent, MissingDirs::fail);
  if (!dir.ok()) return dir.error();
  std::string shown = sys::JoinPath(dir->shown, name);
  if (IsDeviceName(name)) return NotRegular(shown);
  std::wstring full = dir->path + L"\\" + Widen(name);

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
    refused = NotRegular(shown);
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

base::Result<sys::UniqueFd> CreateInTree(const std::string& root, std::string_view path, TreeView view,
                                         mode_t mode) {
  auto place = openParent(root, path, view);
  if (!place.ok()) return place.error();
  if (auto err = removeExisting(*place, "open"); !err.ok()) return err;
  return createExclusive(place->path, mode, place->shown);
}

base::Error RemoveInTree(const std::string& root, std::string_view path, TreeView view) {
  auto place = openParent(root, path, view, MissingDirs::fail);
  if (!place.ok()) return sys::IsNotExist(place.error()) ? base::Error() : place.error();
  return removeExisting(*place, "remove");
}

struct StagedFile::Impl {
  HeldDir dir;        // keeps the directories in place until the rename
  std::wstring tmp;   // empty once committed or discarded
  std::wstring path;  // the name's full path
  std::string shown;

  ~Impl() {
    if (!tmp.empty()) ::DeleteFileW(tmp.c_str());
  }
};

StagedFile::StagedFile() = default;
StagedFile::StagedFile(StagedFile&&) noexcept = default;
StagedFile& StagedFile::operator=(StagedFile&&) noexcept = default;
StagedFile::~StagedFile() = default;

base::Error StagedFile::Commit() {
  if (!impl_ || impl_->tmp.empty()) return base::Error("rename: nothing staged");
  Impl& f = *impl_;
  // Replacing a link at the name replaces the link; it is never written
  // through.
  if (DWORD code = sys::win::MoveReplacing(f.tmp, f.path)) {
    DWORD attrs = ::GetFileAttributesW(f.path.c_str());
    bool dir = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    base::Error err =
        dir ? sys::OsError("rename", f.shown, EISDIR) : sys::win::PathError("rename", f.shown, code);
    ::DeleteFileW(f.tmp.c_str());
    f.tmp.clear();
    return err;
  }
  f.tmp.clear();
  return base::Error();
}

base::Result<StagedFile> StageInTree(const std::string& root, std::string_view path, TreeView view,
                                     mode_t mode, const FillFunc& fill, Durability durability) {
  auto place = openParent(root, path, view);
  if (!place.ok()) return place.error();
  StagedFile staged;
  staged.impl_ = std::make_unique<StagedFile::Impl>();
  StagedFile::Impl& f = *staged.impl_;
  f.path = place->path;
  f.shown = place->shown;
  f.dir = std::move(place->dir);

  std::wstring tmp;
  std::string tmp_shown;
  base::Result<sys::UniqueFd> out = base::Error("no attempt");
  // A name that is taken (by chance, or by a file planted to catch ours)
  // is never reused: another random name is tried.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = temporaryName();
    tmp = f.dir.path + L"\\" + Widen(name);
    tmp_shown = sys::JoinPath(f.dir.shown, name);
    out = createExclusive(tmp, mode, tmp_shown);
    if (out.ok() || ::GetFileAttributesW(tmp.c_str()) == INVALID_FILE_ATTRIBUTES) break;
  }
  if (!out.ok()) return out.error();
  f.tmp = tmp;  // from here on, a failure removes it (Impl's destructor)
  if (auto err = fill(out->get(), tmp_shown); !err.ok()) return err;
  // Windows cannot sync a whole file system for a batch of files
  // (sys::SyncFileSystem does nothing there), so every staged file is
  // synced itself, whatever `durability` allows.
  (void)durability;
  if (::_commit(out->get()) != 0) return sys::OsError("sync", tmp_shown, errno);
  if (out->Close() != 0) return sys::OsError("close", tmp_shown, errno);
  return staged;
}

}  // namespace vantrel::runner
