#pragma once

// Narrow file primitives for files the runner keeps under a directory of
// its own (the log spool, the job records, the buffers of transfers) and
// for descriptors it already holds. One implementation per system
// (file_posix.cpp, file_windows.cpp); what is the same on both is in
// file.cpp.
//
// Every function that takes a path refuses one holding a NUL byte
// (RefuseNul). Errors read "<op> <path>: <reason>" as sys::OsError's do;
// `shown` names an open file in messages. Not one of these follows a link
// at the final element of a path: a link (a reparse point on Windows: a
// symbolic link, a junction, a mount point) is refused or removed itself.
// A descriptor is a C runtime descriptor on Windows too, never inherited
// by a child and never in text mode.

#include <sys/stat.h>  // mode_t, and struct stat for callers that keep one
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sys/fd.h"
#include "sys/fs.h"

namespace vantrel::sys {

enum class Access { read, write, read_write };

// Opens the existing file at `path`. A link at `path` fails with ELOOP
// ("open <path>: too many levels of symbolic links"), so a planted link
// never leads the runner elsewhere.
base::Result<UniqueFd> OpenNoFollow(const std::string& path, Access access);

enum class Append { no, yes };

// Creates `path` for writing with `mode` (on Windows: owner-only when the
// mode has no group or other bits). Fails with EEXIST when anything
// stands at the name, a link included.
base::Result<UniqueFd> CreateExclusive(const std::string& path, mode_t mode, Append append = Append::no);

// A file created under a unique name; the caller removes it.
struct NewFile {
  UniqueFd fd;       // open for reading and writing
  std::string path;  // `dir`/`prefix` and six random characters
};

// Creates a new file with a unique name in `dir`, exclusively, only its
// owner may read it.
base::Result<NewFile> CreateUniqueFile(const std::string& dir, std::string_view prefix);

// Writes all of `data` to `fd`, a piece at a time (Windows' write counts
// in an int), retrying after a signal.
base::Error WriteAll(int fd, std::string_view data, std::string_view shown);

// Reads up to `n` bytes from the current position into `buf`; 0 at the end.
base::Result<size_t> Read(int fd, char* buf, size_t n, std::string_view shown);

// Reads up to `n` bytes at `offset` without moving the file position;
// fewer only at the end of the file.
base::Result<std::string> ReadAt(int fd, uint64_t offset, size_t n, std::string_view shown);

// Moves the file position back to the start.
base::Error Rewind(int fd, std::string_view shown);

// Cuts the file to `size` bytes.
base::Error Truncate(int fd, uint64_t size, std::string_view shown);

// Copies from the current position of `from` to its end into `to`. The
// kernel copies file to file itself where it can (no trip through this
// process's memory, a shared extent on file systems with reflinks);
// elsewhere the bytes go through a buffer.
base::Error CopyToEnd(int from, std::string_view from_shown, int to, std::string_view to_shown);

struct DirEntry {
  std::string name;
  EntryType type = EntryType::other;  // of the entry itself, a link not followed
  uint64_t size = 0;                  // of a regular file
};

// The entries of the directory `path`, without "." and "..", in no order.
// An entry that vanishes while it is examined is left out.
base::Result<std::vector<DirEntry>> ListDir(const std::string& path);

// Removes the file or link at `path` (a link itself, never its target); a
// name that is already gone is no error.
base::Error RemoveFile(const std::string& path);

// Creates the directory `path` with `mode` (on Windows: owner-only when
// the mode has no group or other bits). Fails with EEXIST (IsExist) when
// anything stands at the name.
base::Error MakeDir(const std::string& path, mode_t mode);

// True when the error (or one it wraps) says the name exists already.
bool IsExist(const base::Error& err);

}  // namespace vantrel::sys
