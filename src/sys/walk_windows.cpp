// sys/walk.h and RemoveAll (sys/fs.h) with the Windows API. Windows has
// no openat: each directory is listed by its full path with one find
// handle, which is closed before the walk goes deeper; coming back up,
// the parent is listed again from its start and the entries it had
// already handed out (or, while removing, the ones that stayed) are
// passed over. Reparse points (links, junctions, mount points) are
// entries of their own, never entered.

#include <windows.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "sys/fs.h"
#include "sys/walk.h"
#include "sys/win/win32.h"

namespace vantrel::sys {

using base::Error;

namespace {

// One directory on the way from the root to the current place.
struct Level {
  size_t path_len = 0;   // of the UTF-8 path up to and including it
  size_t wpath_len = 0;  // of the UTF-16 one
  uint64_t skip = 0;     // entries to pass over when it is listed again
  bool failed = false;   // removal: something below stayed
};

// The current place, in UTF-8 for visitors and messages and in UTF-16
// for the system.
struct Place {
  std::string path;
  std::wstring wpath;

  void Push(const wchar_t* name) {
    path += '\\';
    path += win::Narrow(name);
    wpath += L'\\';
    wpath += name;
  }
  void Trim(const Level& level) {
    path.resize(level.path_len);
    wpath.resize(level.wpath_len);
  }
  Level Here() const { return Level{path.size(), wpath.size()}; }
};

// A directory's listing through one find handle.
class Listing {
 public:
  Listing() = default;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() { Close(); }

  // Lists `dir`, passing over its first `skip` entries; false when it
  // cannot be listed.
  bool Open(const std::wstring& dir, uint64_t skip) {
    Close();
    h_ = ::FindFirstFileW((dir + L"\\*").c_str(), &data_);
    if (h_ == INVALID_HANDLE_VALUE) return false;
    fresh_ = true;
    for (uint64_t i = 0; i < skip; ++i) {
      if (Next() == nullptr) break;
    }
    return true;
  }
  // The next entry other than "." and "..", or nullptr at the end.
  const WIN32_FIND_DATAW* Next() {
    for (;;) {
      if (h_ == INVALID_HANDLE_VALUE) return nullptr;
      if (!fresh_ && !::FindNextFileW(h_, &data_)) return nullptr;
      fresh_ = false;
      std::wstring_view name = data_.cFileName;
      if (name != L"." && name != L"..") return &data_;
    }
  }
  void Close() {
    if (h_ != INVALID_HANDLE_VALUE) ::FindClose(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data_{};
  bool fresh_ = false;
};

bool isDir(DWORD attrs) { return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool isLink(DWORD attrs) { return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

EntryType typeOf(DWORD attrs) {
  if (isLink(attrs)) return EntryType::link;
  if (isDir(attrs)) return EntryType::dir;
  return EntryType::file;
}

// Whether the directory `dir` can be listed; its listing is closed again.
bool canList(const std::wstring& dir) {
  Listing probe;
  return probe.Open(dir, 0);
}

void applyMode(const std::wstring& path, DWORD attrs, mode_t mode) {
  const DWORD want = (mode & 0200) != 0 ? attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                                        : attrs | FILE_ATTRIBUTE_READONLY;
  if (want != attrs) (void)::SetFileAttributesW(path.c_str(), want);
}

Error walkBelow(Place place, const WalkOptions& options, const WalkFunc& visit) {
  std::vector<Level> levels{place.Here()};
  Listing cur;
  bool open = cur.Open(place.wpath, 0);
  for (;;) {
    const WIN32_FIND_DATAW* e = open ? cur.Next() : nullptr;
    if (e == nullptr) {
      cur.Close();
      if (levels.size() == 1) return Error();
      levels.pop_back();
      place.Trim(levels.back());
      open = cur.Open(place.wpath, levels.back().skip);
      continue;
    }
    ++levels.back().skip;
    const DWORD attrs = e->dwFileAttributes;
    place.Push(e->cFileName);
    WalkEntry entry;
    entry.path = place.path;
    entry.depth = levels.size();
    entry.type = typeOf(attrs);
    if (entry.type == EntryType::file)
      entry.size = (static_cast<uint64_t>(e->nFileSizeHigh) << 32) | e->nFileSizeLow;
    if (entry.type == EntryType::dir) {
      if (options.dir_mode != 0) applyMode(place.wpath, attrs, options.dir_mode);
      entry.listable = canList(place.wpath);
    }
    WalkNext next = visit(entry);
    if (next == WalkNext::stop) return Error();
    if (next == WalkNext::into && entry.type == EntryType::dir && entry.listable) {
      cur.Close();  // closed before the walk goes deeper
      levels.push_back(place.Here());
      open = cur.Open(place.wpath, 0);
      continue;
    }
    place.Trim(levels.back());
  }
}

// Removes the entry `path` that is not a directory to be emptied: a file,
// or a link or junction itself (never what it leads to).
bool removeOne(const std::wstring& path, DWORD attrs) {
  if ((attrs & FILE_ATTRIBUTE_READONLY) != 0)
    (void)::SetFileAttributesW(path.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  return isDir(attrs) ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
}

bool gone(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Removes everything below the directory `place`; returns the first
// failure, having removed what it could.
Error emptyBelow(Place place) {
  std::vector<Level> levels{place.Here()};
  Error first;
  auto fail = [&](DWORD code) {
    levels.back().failed = true;
    ++levels.back().skip;
    if (first.ok()) first = win::PathError("remove", ShortPath(place.path), code);
  };
  Listing cur;
  if (!cur.Open(place.wpath, 0)) return win::PathError("remove", ShortPath(place.path), ::GetLastError());
  for (;;) {
    const WIN32_FIND_DATAW* e = cur.Next();
    if (e == nullptr) {
      cur.Close();
      if (levels.size() == 1) return first;
      const bool failed = levels.back().failed;
      levels.pop_back();
      if (failed) {
        levels.back().failed = true;
        ++levels.back().skip;
      } else if (!::RemoveDirectoryW(place.wpath.c_str()) && !gone(::GetLastError())) {
        fail(::GetLastError());
      }
      place.Trim(levels.back());
      if (!cur.Open(place.wpath, levels.back().skip)) return first;
      continue;
    }
    const DWORD attrs = e->dwFileAttributes;
    place.Push(e->cFileName);
    if (isDir(attrs) && !isLink(attrs)) {
      if ((attrs & FILE_ATTRIBUTE_READONLY) != 0)
        (void)::SetFileAttributesW(place.wpath.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
      // An empty directory goes without being listed.
      if (::RemoveDirectoryW(place.wpath.c_str()) || gone(::GetLastError())) {
        place.Trim(levels.back());
        continue;
      }
      Listing probe;
      if (!probe.Open(place.wpath, 0)) {
        fail(::GetLastError());
        place.Trim(levels.back());
        continue;
      }
      probe.Close();
      cur.Close();  // closed before the walk goes deeper
      levels.push_back(place.Here());
      if (!cur.Open(place.wpath, 0)) return first;
      continue;
    }
    if (!removeOne(place.wpath, attrs) && !gone(::GetLastError())) fail(::GetLastError());
    place.Trim(levels.back());
  }
}

}  // namespace

Error WalkTree(const std::string& root, const WalkOptions& options, const WalkFunc& visit) {
  if (auto err = RefuseNul("lstat", root); !err.ok()) return err;
  Place place{root, win::Widen(root)};
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(place.wpath.c_str(), GetFileExInfoStandard, &data))
    return win::PathError("lstat", root, ::GetLastError());
  WalkEntry entry;
  entry.path = place.path;
  entry.type = typeOf(data.dwFileAttributes);
  if (entry.type == EntryType::file)
    entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (entry.type == EntryType::dir) {
    if (options.dir_mode != 0) applyMode(place.wpath, data.dwFileAttributes, options.dir_mode);
    entry.listable = canList(place.wpath);
  }
  WalkNext next = visit(entry);
  if (next != WalkNext::into || entry.type != EntryType::dir || !entry.listable) return Error();
  return walkBelow(std::move(place), options, visit);
}

Error RemoveAll(const std::string& path) {
  if (auto err = RefuseNul("remove", path); !err.ok()) return err;
  if (path.empty()) return Error();
  Place place{path, win::Widen(path)};
  const DWORD attrs = ::GetFileAttributesW(place.wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (gone(code)) return Error();
    return win::PathError("remove", path, code);
  }
  if (!isDir(attrs) || isLink(attrs)) {
    if (!removeOne(place.wpath, attrs) && !gone(::GetLastError()))
      return win::PathError("remove", path, ::GetLastError());
    return Error();
  }
  if ((attrs & FILE_ATTRIBUTE_READONLY) != 0)
    (void)::SetFileAttributesW(place.wpath.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (Error err = emptyBelow(place); !err.ok()) return err;
  if (!::RemoveDirectoryW(place.wpath.c_str()) && !gone(::GetLastError()))
    return win::PathError("remove", path, ::GetLastError());
  return Error();
}

}  // namespace vantrel::sys
