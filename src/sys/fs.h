#pragma once

// File-system helpers whose errors read like the operating system's own
// messages with the operation and path in front ("open /x: permission denied").

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantrel::sys {

// "<op> <path>: <strerror(errnum) in lower case>".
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
// links; a missing path is fine.
base::Error RemoveAll(const std::string& path);

// The directory part of `path` ("." when it has none).
std::string Dir(std::string_view path);

// Joins path elements with "/".
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace vantrel::sys
