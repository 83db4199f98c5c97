// sys/file.h with POSIX calls.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "sys/file.h"
#include "sys/file_internal.h"
#include "sys/fs.h"

namespace vantrel::sys {

using base::Error;
using base::Result;

namespace file_internal {

long long writeSome(int fd, const char* p, size_t n) { return ::write(fd, p, n); }
long long readSome(int fd, char* p, size_t n) { return ::read(fd, p, n); }
long long readSomeAt(int fd, char* p, size_t n, uint64_t offset) {
  // pread leaves the file position alone, so sequential reads on the same descriptor are not
  // disturbed.
  return ::pread(fd, p, n, static_cast<off_t>(offset));
}
long long kernelCopy(int from, int to, size_t n) {
  // Null offsets make the call use and advance both file positions, which lets CopyToEnd loop, or
  // switch to its buffer, without tracking offsets.
  return ::copy_file_range(from, nullptr, to, nullptr, n, 0);
}

}  // namespace file_internal

Result<UniqueFd> OpenNoFollow(const std::string& path, Access access) {
  if (auto err = RefuseNul("open", path); !err.ok()) return err;
  const int flags = access == Access::read ? O_RDONLY : access == Access::write ? O_WRONLY : O_RDWR;
  // O_NOFOLLOW covers only the last element of the path; links among its directories are still
  // followed. O_CLOEXEC is set by the open itself, leaving no moment when a child started by
  // another thread could inherit the descriptor.
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return OsError("open", path, errno);
  return fd;
}

Result<UniqueFd> CreateExclusive(const std::string& path, mode_t mode, Append append) {
  if (auto err = RefuseNul("create", path); !err.ok()) return err;
  const int flags =
      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (append == Append::yes ? O_APPEND : 0);
  // The umask can still take bits away from `mode`.
  UniqueFd fd(::open(path.c_str(), flags, mode));
  if (!fd.valid()) return OsError("create", path, errno);
  return fd;
}

Result<NewFile> CreateUniqueFile(const std::string& dir, std::string_view prefix) {
  std::string tmpl = JoinPath(dir, std::string(prefix) + "XXXXXX");
  if (auto err = RefuseNul("create", tmpl); !err.ok()) return err;
  // mkostemp overwrites the six X in place, so `tmpl` holds the real path afterwards, and it
  // creates the file with mode 0600.
  UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!fd.valid()) return OsError("create", tmpl, errno);
  return NewFile{std::move(fd), std::move(tmpl)};
}

Error Rewind(int fd, std::string_view shown) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return OsError("seek", shown, errno);
  return Error();
}

Error Truncate(int fd, uint64_t size, std::string_view shown) {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return OsError("truncate", shown, errno);
  return Error();
}

Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  if (auto err = RefuseNul("open", path); !err.ok()) return err;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return OsError("open", path, errno);
  std::vector<DirEntry> out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Looked up relative to the open directory, so renaming `path` meanwhile does not matter. Not
    // following links is what makes the S_ISLNK branch reachable.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    DirEntry entry;
    entry.name = name;
    if (S_ISREG(st.st_mode)) {
      entry.type = EntryType::file;
      entry.size = static_cast<uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      entry.type = EntryType::dir;
    } else if (S_ISLNK(st.st_mode)) {
      entry.type = EntryType::link;
    }
    // Sockets, pipes and devices match no branch and keep EntryType::other with size 0.
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

Error RemoveFile(const std::string& path) {
  if (auto err = RefuseNul("remove", path); !err.ok()) return err;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return OsError("remove", path, errno);
  return Error();
}

Error MakeDir(const std::string& path, mode_t mode) {
  if (auto err = RefuseNul("mkdir", path); !err.ok()) return err;
  // The umask applies to `mode` here too.
  if (::mkdir(path.c_str(), mode) != 0) return OsError("mkdir", path, errno);
  return Error();
}

}  // namespace vantrel::sys
