#pragma once

// Force-included into every Windows translation unit (CMakeLists.txt):
// the handful of POSIX names the portable files use that MinGW's C
// runtime lacks, mapped onto its own calls. Only names whose meaning
// carries over are here; what differs in substance (processes, signals,
// sockets, access rights, paths) has a *_windows.cpp of its own.

#if defined(_WIN32) && defined(__cplusplus)

#include <direct.h>
#include <errno.h>
#include <stdlib.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <time.h>

// Descriptors the program opens are never inherited by children (the
// meaning of O_CLOEXEC) and never translate line ends (text mode is a
// C runtime default that POSIX code does not expect).
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif
// Windows opens a symbolic link's target and has no such flag; links
// need a privilege to create there. Code that must refuse links in
// trees a job controls has a Windows file of its own (treefile).
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

// lstat reports a reparse point (symbolic link, junction, mount point)
// as a link, with the POSIX type bits, which MinGW's modes leave free.
#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
#undef S_ISLNK
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)

namespace vantrel_posix_compat {

inline int mkdir(const char* path, int /*mode*/) { return ::_mkdir(path); }
// stat without following a final link: a reparse point is S_IFLNK; paths
// beyond MAX_PATH work too.
int lstat(const char* path, struct stat* st);
inline int ftruncate(int fd, long long size) { return ::_chsize_s(fd, size) == 0 ? 0 : -1; }

// A reparse point's target is not read: code that meets a link in a tree
// a job controls refuses it there rather than follow it.
inline long long readlink(const char*, char*, size_t) {
  errno = EINVAL;
  return -1;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && ::getenv(name) != nullptr) return 0;
  return ::_putenv_s(name, value) == 0 ? 0 : -1;
}
inline int unsetenv(const char* name) { return ::_putenv_s(name, "") == 0 ? 0 : -1; }

inline struct tm* gmtime_r(const time_t* t, struct tm* out) { return ::gmtime_s(out, t) == 0 ? out : nullptr; }
inline struct tm* localtime_r(const time_t* t, struct tm* out) { return ::localtime_s(out, t) == 0 ? out : nullptr; }

// No in-kernel copy on Windows: callers fall back to read and write.
inline long long copy_file_range(int, void*, int, void*, size_t, unsigned) {
  errno = ENOSYS;
  return -1;
}

// A new private directory from a "...XXXXXX" template.
char* mkdtemp(char* tmpl);

// Reads at `offset` without moving the file position.
long long pread(int fd, void* buf, size_t n, long long offset);

// mkstemp with flags: a new file from a "...XXXXXX" template.
int mkostemp(char* tmpl, int flags);

}  // namespace vantrel_posix_compat

using vantrel_posix_compat::copy_file_range;
using vantrel_posix_compat::ftruncate;
using vantrel_posix_compat::gmtime_r;
using vantrel_posix_compat::localtime_r;
using vantrel_posix_compat::lstat;
using vantrel_posix_compat::mkdir;
using vantrel_posix_compat::mkdtemp;
using vantrel_posix_compat::mkostemp;
using vantrel_posix_compat::pread;
using vantrel_posix_compat::readlink;
using vantrel_posix_compat::setenv;
using vantrel_posix_compat::unsetenv;

#endif
