// The primitives of runner/tree/treefile_internal.h on POSIX systems: every
// operation is relative to a directory descriptor (openat and its kin),
// and none follows a link (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW; unlinkat and
// renameat act on a link itself).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "runner/tree/treefile_internal.h"
#include "sys/fs.h"

namespace vantrel::runner::tree::treefile_internal {

struct TreeDir::Held {
  sys::UniqueFd fd;
};

TreeDir::TreeDir() = default;
TreeDir::TreeDir(TreeDir&&) noexcept = default;
TreeDir& TreeDir::operator=(TreeDir&&) noexcept = default;
TreeDir::~TreeDir() = default;

namespace {

int fdOf(const TreeDir& dir) { return dir.held->fd.get(); }

// Creates `name` in `dir` exclusively, not following a link, with exactly
// `mode` (set on the descriptor: the umask may have taken bits away).
base::Result<sys::UniqueFd> createExclusive(const TreeDir& dir, const std::string& name, mode_t mode,
                                            const std::string& shown, const char* op) {
  sys::UniqueFd fd(
      ::openat(fdOf(dir), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return sys::OsError(op, shown, errno);
  if (::fchmod(fd.get(), mode) != 0) {
    int e = errno;
    ::unlinkat(fdOf(dir), name.c_str(), 0);
    return sys::OsError("chmod", shown, e);
  }
  return fd;
}

}  // namespace

base::Result<TreeDir> OpenRoot(const std::string& root) {
  TreeDir dir;
  dir.shown = root;
  dir.held = std::make_unique<TreeDir::Held>();
  dir.held->fd = sys::UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.held->fd.valid()) return sys::OsError("open", root, errno);
  return dir;
}

base::Error OpenSubdir(TreeDir& dir, const std::string& elem, MissingDirs missing) {
  const int cur = fdOf(dir);
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(cur, elem.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && missing == MissingDirs::create) {
    if (::mkdirat(cur, elem.c_str(), 0755) != 0 && errno != EEXIST) {
      return sys::OsError("mkdir", dir.shown, errno);
    }
    fd = ::openat(cur, elem.c_str(), kFlags);
  }
  if (fd < 0) {
    int e = errno;
    struct stat st {};
    // A link here was not there when the path was resolved.
    if (::fstatat(cur, elem.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) e = ELOOP;
    return sys::OsError(e == ENOTDIR && missing == MissingDirs::create ? "mkdir" : "open", dir.shown, e);
  }
  dir.held->fd = sys::UniqueFd(fd);
  return base::Error();
}

base::Result<TreeFile> OpenRegularAt(const TreeDir& dir, const std::string& name, const std::string& shown) {
  struct stat before {};
  if (::fstatat(fdOf(dir), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
    return sys::OsError("stat", shown, errno);
  if (!S_ISREG(before.st_mode))
    return NotRegular(shown, S_ISDIR(before.st_mode) ? Found::directory : Found::other);
  TreeFile file;
  file.shown = shown;
  // Not blocking and not following a link: what is opened must still be
  // the regular file just examined.
  file.fd = sys::UniqueFd(::openat(fdOf(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.fd.valid()) return sys::OsError("open", shown, errno);
  if (::fstat(file.fd.get(), &file.info) != 0) return sys::OsError("stat", shown, errno);
  if (!S_ISREG(file.info.st_mode) || file.info.st_ino != before.st_ino || file.info.st_dev != before.st_dev) {
    return NotRegular(shown);
  }
  return file;
}

base::Error RemoveAt(const TreeDir& dir, const std::string& name, const std::string& shown,
                     const char* dir_op) {
  struct stat st {};
  if (::fstatat(fdOf(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? base::Error() : sys::OsError("stat", shown, errno);
  }
  if (S_ISDIR(st.st_mode)) return sys::OsError(dir_op, shown, EISDIR);
  // unlinkat removes a link itself, never its target.
  if (::unlinkat(fdOf(dir), name.c_str(), 0) != 0 && errno != ENOENT) {
    return sys::OsError("remove", shown, errno);
  }
  return base::Error();
}

base::Result<sys::UniqueFd> CreateAt(const TreeDir& dir, const std::string& name, mode_t mode,
                                     const std::string& shown) {
  return createExclusive(dir, name, mode, shown, "open");
}

base::Result<sys::UniqueFd> CreateTemporaryAt(const TreeDir& dir, const std::string& name, mode_t mode,
                                              const std::string& shown) {
  return createExclusive(dir, name, mode, shown, "create");
}

bool NameTaken(const TreeDir&, const std::string&, const base::Error& err) { return sys::IsExist(err); }

const std::string_view kTemporaryNameChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool MustSync(Durability durability) { return durability == Durability::synced; }

base::Error SyncFile(int fd, const std::string& shown) {
  if (::fsync(fd) != 0) return sys::OsError("sync", shown, errno);
  return base::Error();
}

base::Error RenameAt(const TreeDir& dir, const std::string& from, const std::string& to,
                     const std::string& shown) {
  // rename replaces a link at the name; it never writes through it.
  if (::renameat(fdOf(dir), from.c_str(), fdOf(dir), to.c_str()) != 0)
    return sys::OsError("rename", shown, errno);
  return base::Error();
}

void RemoveQuietly(const TreeDir& dir, const std::string& name) { ::unlinkat(fdOf(dir), name.c_str(), 0); }

}  // namespace vantrel::runner::tree::treefile_internal
