#pragma once

// File-system helpers whose errors read like the operating system's own
// messages with the operation and path in front ("open /x: permission denied").

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantrel::sys {

// "<op> <path>: <LowerErrnoText(errnum)>" (sys/errtext.h).
base::Error OsError(std::string_view op, std::string_view path, int errnum);

// An error "<op> <path quoted>: path holds a NUL byte" when `path` holds
// one, else no error. Every function here that hands a path to the
// operating system checks it first: the call would act on the text before
// the NUL only ("..\0/etc" reads as ".."). The path is quoted so that the
// message shows the byte.
base::Error RefuseNul(std::string_view op, std::string_view path);

// True when the error (or one it wraps) came from a missing file.
bool IsNotExist(const base::Error& err);

// Reads the whole file.
base::Result<std::string> ReadFile(const std::string& path);

// Writes `data` to `path`, truncating it; a file that is created gets `mode`.
base::Error WriteFile(const std::string& path, std::string_view data, mode_t mode);

// Replaces `path` whole: writes `tmp_path`, flushes it and renames it over
// `path`, so readers see the old or the new content, never a part, and the
// result has exactly `mode` whatever mode an old file had. Whatever stood
// at `tmp_path` is removed first; the temporary file is then created
// exclusively, without following links, with `mode` from the start (never
// more open than that for an instant), and removed again when any step
// fails. `tmp_path` must be in the same directory as `path`. A link at
// `path` itself is replaced, not followed. Concurrent writers of one
// `tmp_path` must take turns.
base::Error WriteFileAtomic(const std::string& path, const std::string& tmp_path, std::string_view data,
                            mode_t mode);

// Creates `path` and its missing parents with `mode`; existing directories are fine.
base::Error MkdirAll(const std::string& path, mode_t mode);

// Removes `path` and everything below it without following symbolic
// links; a missing path is fine. Bounded in memory and open descriptors
// whatever the tree's depth and width, as the walks of sys/walk.h are
// (walk_posix.cpp, walk_windows.cpp). What can be removed is removed also
// when something else cannot be; the error names the first place that
// stayed ("remove <path>: <reason>").
base::Error RemoveAll(const std::string& path);

// The kind of what stands at `path`, a link not followed; the error reads
// "lstat <path>: <reason>" (IsNotExist when nothing is there).
enum class EntryType { file, dir, link, other };
base::Result<EntryType> TypeOf(const std::string& path);

// The target of the link at `path`; "readlink <path>: <reason>" otherwise
// (Windows never reads a reparse point's target: EINVAL there).
base::Result<std::string> ReadLink(const std::string& path);

// Renames `from` to `to`; "rename <from>: <reason>".
base::Error Rename(const std::string& from, const std::string& to);

// Sets the permission bits of `path` (on Windows only the owner's write
// bit means anything: without it the file is read-only). Following links.
base::Error SetMode(const std::string& path, mode_t mode);

// Makes the permission bits of the directory `path` exactly `mode` when
// they differ ("stat"/"chmod <path>: <reason>"). Nothing on Windows, whose
// private directories get their access rules when they are created.
base::Error RestrictMode(const std::string& path, mode_t mode);

// Creates `dir` with its missing parents (0700) and makes it 0700 when it
// exists with another mode: a directory that holds what jobs left (the
// data directory, work, cache, spool) is the runner's user's alone. A link
// at `dir` is followed: these paths are the runner's own, not a job's.
base::Error MakePrivateDir(const std::string& dir);

// The directory part of `path` ("." when it has none).
std::string Dir(std::string_view path);

// Joins path elements with "/".
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace vantrel::sys
