// sys/walk.h and RemoveAll (sys/fs.h) with POSIX calls: each directory is
// opened relative to its parent (openat with O_NOFOLLOW | O_DIRECTORY),
// listed through its descriptor, and closed before the walk goes deeper;
// coming back, ".." is opened from the child and checked against the
// parent's remembered device and inode, and the parent's listing resumes
// at the position telldir gave before the walk went down.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <utility>

#include "base/format.h"
#include "sys/fd.h"
#include "sys/fs.h"
#include "sys/walk.h"

namespace vantrel::sys {

using base::Error;

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A directory stream that owns its descriptor.
class Listing {
 public:
  Listing() = default;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() { Reset(); }

  // Takes `fd` over (it is closed also when the stream cannot be made).
  bool Open(UniqueFd fd) {
    Reset();
    d_ = ::fdopendir(fd.get());
    if (d_ == nullptr) return false;
    (void)fd.Release();  // the stream closes it now
    return true;
  }
  void Reset() {
    if (d_ != nullptr) ::closedir(d_);
    d_ = nullptr;
  }
  int fd() const { return ::dirfd(d_); }
  // The next entry other than "." and "..", or nullptr at the end (or on
  // a read error, which ends the listing the same way).
  const dirent* Next() {
    for (;;) {
      const dirent* e = ::readdir(d_);
      if (e == nullptr) return nullptr;
      std::string_view name = e->d_name;
      if (name != "." && name != "..") return e;
    }
  }
  long Tell() const { return ::telldir(d_); }
  void Seek(long pos) { ::seekdir(d_, pos); }
  void Rewind() { ::rewinddir(d_); }

 private:
  DIR* d_ = nullptr;
};

// One directory on the way from the root to the current place. Kept in a
// deque: a deep walk grows it in small blocks, never to twice its size.
struct Level {
  dev_t dev = 0;
  ino_t ino = 0;
  size_t path_len = 0;  // the current path up to and including this directory
  long resume = 0;      // where its listing goes on after the walk below it
  // Removal: something below could not be removed, so this cannot be
  // either; and whether the listing was resumed since it last started
  // over (a position taken before entries were removed may skip some on
  // file systems that count positions).
  bool failed = false;
  bool resumed = false;
};

bool sameDir(int fd, const Level& level) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == level.dev && st.st_ino == level.ino;
}

EntryType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::file;
  if (S_ISDIR(mode)) return EntryType::dir;
  if (S_ISLNK(mode)) return EntryType::link;
  return EntryType::other;
}

WalkEntry entryOf(std::string_view path, size_t depth, const struct stat& st) {
  WalkEntry e;
  e.path = path;
  e.depth = depth;
  e.type = typeOf(st.st_mode);
  if (e.type == EntryType::file || e.type == EntryType::link) e.size = static_cast<uint64_t>(st.st_size);
  e.owner = static_cast<uint32_t>(st.st_uid);
  return e;
}

Error changed(std::string_view path) {
  return Error(base::Format("walk %s: the tree changed while it was walked", ShortPath(path)));
}

// Whether openChild asks for search permission too (a walk reports it;
// a removal finds out by removing).
enum class Search { check, skip };

// Opens the directory `name` in `parent` (whose stat is `st`) for
// listing. An invalid descriptor when it cannot be, with the reason in
// `*errnum` (ENOENT when what stands there now is not what was examined).
UniqueFd openChild(int parent, const char* name, const struct stat& st, Search search, int* errnum) {
  UniqueFd fd(::openat(parent, name, kDirFlags));
  if (!fd.valid()) {
    *errnum = errno;
    return fd;
  }
  struct stat got {};
  if (::fstat(fd.get(), &got) != 0 || got.st_dev != st.st_dev || got.st_ino != st.st_ino) {
    *errnum = ENOENT;
    return UniqueFd();
  }
  // Listing needs read permission, entering needs search permission.
  if (search == Search::check && ::faccessat(fd.get(), ".", R_OK | X_OK, 0) != 0) {
    *errnum = errno;
    return UniqueFd();
  }
  return fd;
}

// Goes up from the directory `cur` lists to its parent, which must be
// levels[size - 2]; pops the level and trims `path`. On success `cur`
// lists the parent again (not yet positioned).
Error goUp(Listing& cur, std::deque<Level>& levels, std::string& path) {
  UniqueFd up(::openat(cur.fd(), "..", kDirFlags));
  cur.Reset();
  levels.pop_back();
  if (!up.valid() || !sameDir(up.get(), levels.back()) || !cur.Open(std::move(up))) return changed(path);
  path.resize(levels.back().path_len);
  return Error();
}

Error walkBelow(UniqueFd root_fd, const struct stat& root_st, std::string path, const WalkOptions& options,
                const WalkFunc& visit) {
  std::deque<Level> levels{{root_st.st_dev, root_st.st_ino, path.size()}};
  Listing cur;
  if (!cur.Open(std::move(root_fd))) return Error();
  for (;;) {
    const dirent* e = cur.Next();
    if (e == nullptr) {
      if (levels.size() == 1) return Error();
      if (auto err = goUp(cur, levels, path); !err.ok()) return err;
      cur.Seek(levels.back().resume);
      continue;
    }
    struct stat st {};
    if (::fstatat(cur.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
    path += '/';
    path += e->d_name;
    WalkEntry entry = entryOf(path, levels.size(), st);
    UniqueFd child;
    if (S_ISDIR(st.st_mode)) {
      if (options.dir_mode != 0) (void)::fchmodat(cur.fd(), e->d_name, options.dir_mode, AT_SYMLINK_NOFOLLOW);
      int errnum = 0;
      child = openChild(cur.fd(), e->d_name, st, Search::check, &errnum);
      entry.listable = child.valid();
    }
    WalkNext next = visit(entry);
    if (next == WalkNext::stop) return Error();
    if (next == WalkNext::into && child.valid()) {
      levels.back().resume = cur.Tell();
      cur.Reset();  // closed before the walk goes deeper
      levels.push_back({st.st_dev, st.st_ino, path.size()});
      if (!cur.Open(std::move(child))) return changed(path);
      continue;
    }
    path.resize(levels.back().path_len);
  }
}

// Removes everything below the directory `root_fd` lists (whose stat is
// `root_st`, whose path is `path`). Returns the first failure; what can
// be removed is removed all the same.
Error emptyBelow(UniqueFd root_fd, const struct stat& root_st, std::string path) {
  std::deque<Level> levels{{root_st.st_dev, root_st.st_ino, path.size()}};
  Error first;
  auto fail = [&](const char* name, int errnum) {
    levels.back().failed = true;
    if (first.ok()) first = OsError("remove", ShortPath(path + "/" + name), errnum);
  };
  Listing cur;
  if (!cur.Open(std::move(root_fd))) return OsError("remove", ShortPath(path), errno);
  for (;;) {
    const dirent* e = cur.Next();
    if (e == nullptr) {
      Level& here = levels.back();
      if (!here.failed && here.resumed) {
        // Entries a resumed listing skipped are met now.
        here.resumed = false;
        cur.Rewind();
        continue;
      }
      if (levels.size() == 1) return first;
      const bool failed = here.failed;
      const std::string name = path.substr(levels[levels.size() - 2].path_len + 1);
      // One element of the current directory, never a path of its own.
      if (name.empty() || name.find('/') != std::string::npos) return changed(path);
      if (auto err = goUp(cur, levels, path); !err.ok()) return first.ok() ? err : first;
      if (failed) {
        levels.back().failed = true;
      } else if (::unlinkat(cur.fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        fail(name.c_str(), errno);
      }
      cur.Seek(levels.back().resume);
      levels.back().resumed = true;
      continue;
    }
    struct stat st {};
    if (::fstatat(cur.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) fail(e->d_name, errno);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      // A link goes itself; its target is never touched.
      if (::unlinkat(cur.fd(), e->d_name, 0) != 0 && errno != ENOENT) fail(e->d_name, errno);
      continue;
    }
    // An empty directory goes without being opened.
    if (::unlinkat(cur.fd(), e->d_name, AT_REMOVEDIR) == 0 || errno == ENOENT) continue;
    int errnum = 0;
    UniqueFd child = openChild(cur.fd(), e->d_name, st, Search::skip, &errnum);
    if (!child.valid()) {
      if (errnum != ENOENT) fail(e->d_name, errnum);
      continue;
    }
    // The entry lives in the stream's buffer: its name is taken first.
    path += '/';
    path += e->d_name;
    levels.back().resume = cur.Tell();
    cur.Reset();
    levels.push_back({st.st_dev, st.st_ino, path.size()});
    if (!cur.Open(std::move(child))) return first.ok() ? changed(path) : first;
  }
}

}  // namespace

Error WalkTree(const std::string& root, const WalkOptions& options, const WalkFunc& visit) {
  if (auto err = RefuseNul("lstat", root); !err.ok()) return err;
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return OsError("lstat", root, errno);
  WalkEntry entry = entryOf(root, 0, st);
  UniqueFd fd;
  if (S_ISDIR(st.st_mode)) {
    if (options.dir_mode != 0) (void)::chmod(root.c_str(), options.dir_mode);
    fd = UniqueFd(::open(root.c_str(), kDirFlags));
    struct stat got {};
    if (fd.valid() && (::fstat(fd.get(), &got) != 0 || got.st_dev != st.st_dev || got.st_ino != st.st_ino ||
                       ::faccessat(fd.get(), ".", R_OK | X_OK, 0) != 0)) {
      fd.Reset();
    }
    entry.listable = fd.valid();
  }
  WalkNext next = visit(entry);
  if (next != WalkNext::into || !fd.valid()) return Error();
  return walkBelow(std::move(fd), st, root, options, visit);
}

Error RemoveAll(const std::string& path) {
  if (auto err = RefuseNul("remove", path); !err.ok()) return err;
  if (path.empty()) return Error();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Error();
    return OsError("remove", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return OsError("remove", path, errno);
    return Error();
  }
  if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return Error();
  UniqueFd fd(::open(path.c_str(), kDirFlags));
  if (!fd.valid()) return OsError("remove", path, errno);
  struct stat got {};
  if (::fstat(fd.get(), &got) != 0 || got.st_dev != st.st_dev || got.st_ino != st.st_ino)
    return changed(path);
  Error err = emptyBelow(std::move(fd), st, path);
  if (!err.ok()) return err;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return OsError("remove", path, errno);
  return Error();
}

}  // namespace vantrel::sys
