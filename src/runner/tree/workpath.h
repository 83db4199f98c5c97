#pragma once

// The path rule for files taken from or written into a workspace or a
// cache directory. A path named by a job or an archive is used only when
// it is relative, its cleaned form does not climb out with "..", and the
// place it names lies inside the directory it is joined to, also after
// any symbolic links on the way have been followed.
//
// Links are followed the way the program that made them sees them, never
// the way the host does: a job's workspace is what its container sees at
// /workspace, so a link there to "/workspace/x" means <workspace>/x and a
// link to "/etc/shadow" leads out of the tree, whatever the host holds at
// either place. Resolving a path never looks at anything outside the
// tree, so the answer cannot tell a job what exists on the host.
//
// Paths here use "/" as the separator: the way jobs, archives and the
// job's container name them, on every host. On Windows a path that holds
// "\\" or ":" (another separator, a drive, an alternate data stream) is
// never local.

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantrel::runner::tree {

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

// Where the program that reads a tree's links sees the tree, and so how
// the tree's absolute link targets read.
struct TreeView {
  // The absolute path at which the tree is seen; empty when no program
  // sees it mounted, so that every absolute link target leads out.
  std::string_view mount;
};

// A job's workspace, seen by the job's container at /workspace.
inline constexpr TreeView kJobWorkspace{"/workspace"};
// A tree only the runner itself sees (the build cache).
inline constexpr TreeView kRunnerTree{""};

// Whether the last element of a path is resolved when it is a link.
enum class FinalLink {
  follow,  // reading: the path must name something that exists
  keep,    // creating or replacing: the last element is left as it is
};

// Resolves `path` below `dir` as a program that sees `dir` at `view.mount`
// would: a relative link target is read against the link's directory, an
// absolute one against `view`; ".." of a directory is its real parent.
// Returns the place as a clean path relative to `dir` that passes through
// no symbolic link ("." for `dir` itself). Only places inside `dir` are
// examined (lstat, readlink).
//
// With FinalLink::keep the last element is not examined, and missing
// directories on the way are fine (the caller creates them as plain
// directories).
//
// Fails (IsOutsidePath) when `path` is not local, when resolving it leaves
// `dir` at any step, or, with FinalLink::keep, when it names `dir` itself;
// with "too many levels of symbolic links" after 40 links; otherwise with
// the file system's error for the element that cannot be examined
// (sys::IsNotExist when it is missing, "not a directory" when a file
// stands where a directory is needed).
base::Result<std::string> ResolveInTree(const std::string& dir, std::string_view path, TreeView view,
                                        FinalLink final_link);

// True when some existing element of `dir`/`cleaned` below `dir` (the
// final one included) is a symbolic link. `cleaned` must be local and
// clean. Elements that do not exist yet end the walk.
bool PassesThroughSymlink(const std::string& dir, std::string_view cleaned);

}  // namespace vantrel::runner::tree
