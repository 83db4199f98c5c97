#pragma once

// Force-included into every Windows translation unit (CMakeLists.txt):
// the handful of POSIX names the portable files use that MinGW's C
// runtime lacks, mapped onto its own calls. Only names whose meaning
// carries over are here; what differs in substance (processes, signals,
// sockets, access rights, paths) has a *_windows.cpp of its own.

#if defined(_WIN32) && defined(__cplusplus)

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

// Descriptors the program opens are never inherited by children (the
// meaning of O_CLOEXEC) and never translate line ends (text mode is a
// C runtime default that POSIX code does not expect).
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif
// No O_NOFOLLOW or O_DIRECTORY here: a flag that quietly meant nothing
// would drop a safety check. Opening without following a link is
// sys::OpenNoFollow (sys/file.h).
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

// lstat reports a reparse point (symbolic link, junction, mount point)
// as a link, with the POSIX type bits, which MinGW's modes leave free.
#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
#undef S_ISLNK
#define S_ISLNK(m) (((m)&S_IFMT) == S_IFLNK)

namespace vantrel_posix_compat {

inline int mkdir(const char* path, int /*mode*/) { return ::_mkdir(path); }
// stat without following a final link: a reparse point is S_IFLNK; paths
// beyond MAX_PATH work too.
int lstat(const char* path, struct stat* st);

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && ::getenv(name) != nullptr) return 0;
  return ::_putenv_s(name, value) == 0 ? 0 : -1;
}
inline int unsetenv(const char* name) { return ::_putenv_s(name, "") == 0 ? 0 : -1; }

inline struct tm* gmtime_r(const time_t* t, struct tm* out) {
  return ::gmtime_s(out, t) == 0 ? out : nullptr;
}
inline struct tm* localtime_r(const time_t* t, struct tm* out) {
  return ::localtime_s(out, t) == 0 ? out : nullptr;
}

}  // namespace vantrel_posix_compat

using vantrel_posix_compat::gmtime_r;
using vantrel_posix_compat::localtime_r;
using vantrel_posix_compat::lstat;
using vantrel_posix_compat::mkdir;
using vantrel_posix_compat::setenv;
using vantrel_posix_compat::unsetenv;

#endif
