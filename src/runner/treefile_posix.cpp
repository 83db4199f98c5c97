#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/format.h"
#include "runner/treefile.h"
#include "runner/treefile_internal.h"
#include "sys/fs.h"

namespace vantrel::runner {

namespace {

using treefile_internal::NotRegular;
using treefile_internal::SplitLast;

enum class MissingDirs { fail, create };

// Opens the directory `rel` (clean, relative, "." for the root) below
// `root`, one element at a time without following a link. `shown` receives
// the path reached, for messages.
base::Result<sys::UniqueFd> openTreeDir(const std::string& root, const std::string& rel, MissingDirs missing,
                                        std::string& shown) {
  shown = root;
  sys::UniqueFd cur(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cur.valid()) return sys::OsError("open", root, errno);
  size_t pos = 0;
  while (pos < rel.size()) {
    size_t slash = rel.find('/', pos);
    if (slash == std::string::npos) slash = rel.size();
    std::string elem = rel.substr(pos, slash - pos);
    pos = slash + 1;
    if (elem.empty() || elem == ".") continue;
    shown = sys::JoinPath(shown, elem);
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(cur.get(), elem.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && missing == MissingDirs::create) {
      if (::mkdirat(cur.get(), elem.c_str(), 0755) != 0 && errno != EEXIST) {
        return sys::OsError("mkdir", shown, errno);
      }
      fd = ::openat(cur.get(), elem.c_str(), kFlags);
    }
    if (fd < 0) {
      int e = errno;
      struct stat st {};
      // A link here was not there when the path was resolved.
      if (::fstatat(cur.get(), elem.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) e = ELOOP;
      return sys::OsError(e == ENOTDIR && missing == MissingDirs::create ? "mkdir" : "open", shown, e);
    }
    cur = sys::UniqueFd(fd);
  }
  return cur;
}

// The parent directory of a place to create, opened, and the name in it.
struct NewPlace {
  sys::UniqueFd dir;
  std::string name;
  std::string shown;
};

base::Result<NewPlace> openParent(const std::string& root, std::string_view path, TreeView view,
                                  MissingDirs missing = MissingDirs::create) {
  auto rel = ResolveInTree(root, path, view, FinalLink::keep);
  if (!rel.ok()) return rel.error();
  auto [parent, name] = SplitLast(*rel);
  std::string shown;
  auto dir = openTreeDir(root, parent, missing, shown);
  if (!dir.ok()) return dir.error();
  return NewPlace{std::move(dir).value(), name, sys::JoinPath(shown, name)};
}

// Creates `name` in `dir` exclusively, not following a link, with exactly
// `mode` (set on the descriptor: the umask may have taken bits away).
base::Result<sys::UniqueFd> createExclusive(int dir, const std::string& name, mode_t mode,
                                            const std::string& shown) {
  sys::UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return sys::OsError("open", shown, errno);
  if (::fchmod(fd.get(), mode) != 0) {
    int e = errno;
    ::unlinkat(dir, name.c_str(), 0);
    return sys::OsError("chmod", shown, e);
  }
  return fd;
}

// A name for a temporary file that nobody can guess in advance.
std::string temporaryName() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[12];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // cannot happen on a kernel with getrandom; the exclusive create still holds
    got += static_cast<size_t>(n);
  }
  std::string name = ".vantrel-copy-";
  for (unsigned char b : bytes) name += kChars[b % (sizeof kChars - 1)];
  return name;
}

}  // namespace

base::Result<TreeFile> OpenRegularInTree(const std::string& root, std::string_view path, TreeView view) {
  auto rel = ResolveInTree(root, path, view, FinalLink::follow);
  if (!rel.ok()) return rel.error();
  if (*rel == ".") return NotRegular(root);
  auto [parent, name] = SplitLast(*rel);
  std::string shown;
  auto dir = openTreeDir(root, parent, MissingDirs::fail, shown);
  if (!dir.ok()) return dir.error();
  shown = sys::JoinPath(shown, name);

  struct stat before {};
  if (::fstatat(dir->get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
    return sys::OsError("stat", shown, errno);
  if (!S_ISREG(before.st_mode)) return NotRegular(shown);
  TreeFile file;
  file.shown = shown;
  // Not blocking and not following a link: what is opened must still be
  // the regular file just examined.
  file.fd = sys::UniqueFd(::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.fd.valid()) return sys::OsError("open", shown, errno);
  if (::fstat(file.fd.get(), &file.info) != 0) return sys::OsError("stat", shown, errno);
  if (!S_ISREG(file.info.st_mode) || file.info.st_ino != before.st_ino || file.info.st_dev != before.st_dev) {
    return NotRegular(shown);
  }
  return file;
}

base::Result<sys::UniqueFd> CreateInTree(const std::string& root, std::string_view path, TreeView view,
                                         mode_t mode) {
  auto place = openParent(root, path, view);
  if (!place.ok()) return place.error();
  struct stat st {};
  if (::fstatat(place->dir.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return sys::OsError("open", place->shown, EISDIR);
    // unlinkat removes a link itself, never its target.
    if (::unlinkat(place->dir.get(), place->name.c_str(), 0) != 0 && errno != ENOENT) {
      return sys::OsError("remove", place->shown, errno);
    }
  } else if (errno != ENOENT) {
    return sys::OsError("stat", place->shown, errno);
  }
  return createExclusive(place->dir.get(), place->name, mode, place->shown);
}

base::Error RemoveInTree(const std::string& root, std::string_view path, TreeView view) {
  auto place = openParent(root, path, view, MissingDirs::fail);
  if (!place.ok()) return sys::IsNotExist(place.error()) ? base::Error() : place.error();
  struct stat st {};
  if (::fstatat(place->dir.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? base::Error() : sys::OsError("stat", place->shown, errno);
  }
  if (S_ISDIR(st.st_mode)) return sys::OsError("remove", place->shown, EISDIR);
  if (::unlinkat(place->dir.get(), place->name.c_str(), 0) != 0 && errno != ENOENT) {
    return sys::OsError("remove", place->shown, errno);
  }
  return base::Error();
}

struct StagedFile::Impl {
  sys::UniqueFd dir;
  std::string tmp;  // empty once committed or discarded
  std::string name;
  std::string shown;

  ~Impl() {
    if (!tmp.empty()) ::unlinkat(dir.get(), tmp.c_str(), 0);
  }
};

StagedFile::StagedFile() = default;
StagedFile::StagedFile(StagedFile&&) noexcept = default;
StagedFile& StagedFile::operator=(StagedFile&&) noexcept = default;
StagedFile::~StagedFile() = default;

base::Error StagedFile::Commit() {
  if (!impl_ || impl_->tmp.empty()) return base::Error("rename: nothing staged");
  Impl& f = *impl_;
  // rename replaces a link at the name; it never writes through it.
  if (::renameat(f.dir.get(), f.tmp.c_str(), f.dir.get(), f.name.c_str()) != 0) {
    base::Error err = sys::OsError("rename", f.shown, errno);
    ::unlinkat(f.dir.get(), f.tmp.c_str(), 0);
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
  f.dir = std::move(place->dir);
  f.name = place->name;
  f.shown = place->shown;
  const int dir = f.dir.get();

  std::string tmp;
  std::string tmp_shown;
  sys::UniqueFd out;
  // A name that is taken (by chance, or by a file planted to catch ours)
  // is never reused: another random name is tried.
  int create_errno = EEXIST;
  for (int attempt = 0; !out.valid() && create_errno == EEXIST && attempt < 16; ++attempt) {
    tmp = temporaryName();
    tmp_shown = sys::JoinPath(sys::Dir(f.shown), tmp);
    int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    create_errno = errno;
    out = sys::UniqueFd(fd);
  }
  if (!out.valid()) return sys::OsError("create", tmp_shown, create_errno);
  f.tmp = tmp;  // from here on, a failure removes it (Impl's destructor)
  if (::fchmod(out.get(), mode) != 0) return sys::OsError("chmod", tmp_shown, errno);
  if (auto err = fill(out.get(), tmp_shown); !err.ok()) return err;
  if (durability == Durability::synced && ::fsync(out.get()) != 0)
    return sys::OsError("sync", tmp_shown, errno);
  if (out.Close() != 0) return sys::OsError("close", tmp_shown, errno);
  return staged;
}

}  // namespace vantrel::runner
