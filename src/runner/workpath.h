#pragma once

// The path rule for files taken from or written into a workspace or a
// cache directory. A path named by a job or an archive is used only when
// it is relative, its cleaned form does not climb out with "..", and the
// place it names lies inside the directory it is joined to, also after
// any symbolic links on the way have been followed.
//
// Paths here use "/" as the separator (the runner's hosts are POSIX).

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantrel::runner {

// The shortest lexically equal form of `path`: repeated separators
// collapsed, "." elements dropped, ".." elements resolved against what
// precedes them (a leading ".." of a relative path stays; ".." right below
// the root is dropped). Trailing separators go. "" becomes ".".
std::string CleanPath(std::string_view path);

// True when `path` is relative and its cleaned form is neither ".." nor
// begins with "../". "." (the directory itself) is local.
bool IsLocalPath(std::string_view path);

// True when the error says a path breaks the rule above (as opposed to a
// failure of the file system while checking it).
bool IsOutsidePath(const base::Error& err);

// The location `dir`/`path` names, with every symbolic link followed, as
// an absolute path. Fails when `path` is not local or the location lies
// outside `dir` (itself resolved) (IsOutsidePath), or with the file
// system's error when the location does not exist or a link on the way
// dangles. Use it for files that are read.
base::Result<std::string> ResolveInside(const std::string& dir, std::string_view path);

// The place to create or replace the file `dir`/`path`: its parent
// directory with the symbolic links of its existing part followed, joined
// with the file's own name. The final element is not followed, so a
// caller that replaces it (rename) or opens it with O_NOFOLLOW never
// writes through a link. Fails (IsOutsidePath) when `path` is not local or
// names the directory itself, or when an existing part of the parent is a
// link that leads outside `dir` or dangles; fails with the file system's
// error when `dir` does not exist or an element cannot be examined.
base::Result<std::string> ResolveForWrite(const std::string& dir, std::string_view path);

// True when some existing element of `dir`/`cleaned` below `dir` (the
// final one included) is a symbolic link. `cleaned` must be local and
// clean. Elements that do not exist yet end the walk.
bool PassesThroughSymlink(const std::string& dir, std::string_view cleaned);

}  // namespace vantrel::runner
