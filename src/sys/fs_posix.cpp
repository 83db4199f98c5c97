// Reading and writing files, creating and removing directories, with
// POSIX calls.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "base/strings.h"
#include "sys/fd.h"
#include "sys/file.h"
#include "sys/fs.h"

namespace vantrel::sys {

using base::Error;
using base::Result;

Result<std::string> ReadFile(const std::string& path) {
  if (auto err = RefuseNul("open", path); !err.ok()) return err;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return OsError("open", path, errno);
  std::string out;
  char buf[65536];
  // The file's size is never asked for; reading goes on until read returns 0, so a file that grows
  // meanwhile or reports no size is still read to its end.
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Error WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  if (auto err = RefuseNul("open", path); !err.ok()) return err;
  // The umask can take bits from `mode`, and a file that already exists keeps the mode it had.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return OsError("open", path, errno);
  if (auto err = WriteAll(fd.get(), data, path); !err.ok()) return err;
  // Closed by hand because some file systems report a failed write only at close, and the
  // destructor could not return that error.
  if (fd.Close() != 0) return OsError("close", path, errno);
  return Error();
}

Error WriteFileAtomic(const std::string& path, const std::string& tmp_path, std::string_view data,
                      mode_t mode) {
  if (auto err = RefuseNul("rename", path); !err.ok()) return err;
  if (auto err = RefuseNul("open", tmp_path); !err.ok()) return err;
  // A stale temporary file (or a link planted in its place) is removed, not
  // reused: reusing it would keep its old mode, and anyone who opened it
  // earlier could read what is written now. What cannot be unlinked (a
  // directory, say) makes the exclusive open below fail.
  (void)::unlink(tmp_path.c_str());
  UniqueFd fd(::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return OsError("open", tmp_path, errno);
  // The umask may have taken bits away; the file gets exactly `mode`.
  Error err;
  // From here each step runs only while `err` is still empty, so the first failure is the one
  // returned and `path` stays untouched unless all steps before the rename succeeded.
  if (::fchmod(fd.get(), mode) != 0) err = OsError("chmod", tmp_path, errno);
  if (err.ok()) err = WriteAll(fd.get(), data, tmp_path);
  // The data must reach the disk before the rename; otherwise a crash could leave `path` naming a
  // file whose content was never written.
  if (err.ok() && ::fsync(fd.get()) != 0) err = OsError("sync", tmp_path, errno);
  if (err.ok() && fd.Close() != 0) err = OsError("close", tmp_path, errno);
  if (err.ok() && ::rename(tmp_path.c_str(), path.c_str()) != 0) err = OsError("rename", tmp_path, errno);
  if (!err.ok()) ::unlink(tmp_path.c_str());
  return err;
}

Error MkdirAll(const std::string& path, mode_t mode) {
  if (auto err = RefuseNul("mkdir", path); !err.ok()) return err;
  if (path.empty()) return Error();
  struct stat st {};
  // stat follows links, so a link to a directory counts as an existing one. When stat fails for
  // whatever reason, the code goes on and lets mkdir report what is wrong.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return OsError("mkdir", path, ENOTDIR);
  }
  std::string parent = Dir(path);
  // Ends the recursion: for "/a/b" the call for "/a" finds the parent "/" and goes no further up.
  // A bare name has the parent ".", which needs no creating.
  if (parent != path && parent != "." && parent != "/") {
    if (auto err = MkdirAll(parent, mode); !err.ok()) return err;
  }
  // EEXIST is accepted because another process may create the directory between the stat above and
  // this call.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return OsError("mkdir", path, errno);
  return Error();
}

Result<EntryType> TypeOf(const std::string& path) {
  if (auto err = RefuseNul("lstat", path); !err.ok()) return err;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return OsError("lstat", path, errno);
  if (S_ISREG(st.st_mode)) return EntryType::file;
  if (S_ISDIR(st.st_mode)) return EntryType::dir;
  if (S_ISLNK(st.st_mode)) return EntryType::link;
  return EntryType::other;
}

Result<std::string> ReadLink(const std::string& path) {
  if (auto err = RefuseNul("readlink", path); !err.ok()) return err;
  std::string target(PATH_MAX, '\0');
  // readlink adds no terminating NUL and returns the number of bytes it wrote, so the resize below
  // cuts the zero padding off.
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return OsError("readlink", path, errno);
  target.resize(static_cast<size_t>(n));
  return target;
}

Error Rename(const std::string& from, const std::string& to) {
  if (auto err = RefuseNul("rename", from); !err.ok()) return err;
  if (auto err = RefuseNul("rename", to); !err.ok()) return err;
  // An existing file at `to` is replaced. The two names must lie on one file system, and the error
  // names `from` even when `to` is the cause.
  if (::rename(from.c_str(), to.c_str()) != 0) return OsError("rename", from, errno);
  return Error();
}

Error SetMode(const std::string& path, mode_t mode) {
  if (auto err = RefuseNul("chmod", path); !err.ok()) return err;
  if (::chmod(path.c_str(), mode) != 0) return OsError("chmod", path, errno);
  return Error();
}

Error RestrictMode(const std::string& path, mode_t mode) {
  if (auto err = RefuseNul("stat", path); !err.ok()) return err;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return OsError("stat", path, errno);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so 040755 becomes
  // 0755 and differs from 0700, as 01700 does. When the bits already match, no chmod is made,
  // which a user who does not own the directory would be refused.
  if ((st.st_mode & 07777) == mode) return Error();
  return SetMode(path, mode);
}

}  // namespace vantrel::sys
