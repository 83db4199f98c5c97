#pragma once

// What runner/treefile.cpp, where every operation of runner/tree/treefile.h is
// written once, asks of each system (treefile_posix.cpp,
// treefile_windows.cpp): a directory of the tree held open, and single
// operations on a name in it. A name is one clean path element; `shown`
// is the place's path for messages. Errors read "<op> <shown>: <reason>".

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "runner/tree/treefile.h"
#include "sys/fd.h"

namespace vantrel::runner::tree::treefile_internal {

// What stands where a regular file was asked for.
enum class Found { directory, other };

// "<shown>: not a regular file", which IsNotRegularFile recognises (and
// IsDirectoryNotFile, when `found` is a directory).
base::Error NotRegular(const std::string& shown, Found found = Found::other);

// The last element of a clean relative path, and the path before it ("."
// when there is none).
std::pair<std::string, std::string> SplitLast(const std::string& rel);

// The elements of a clean relative path in order, "." and empty ones
// left out (none for "." itself).
std::vector<std::string> PathElements(std::string_view rel);

enum class MissingDirs { fail, create };

// A directory of a tree, reached from the tree's root one element at a
// time without following a link, and held so that it stays the directory
// that was checked until it is let go. POSIX: an open descriptor, with
// everything done relative to it (openat and its kin). Windows, which has
// no openat: the full path, and the handles of every directory from the
// root down, held without FILE_SHARE_DELETE so that nobody can rename or
// remove one of them, or swap a link in, while the path is used.
struct TreeDir {
  struct Held;  // per system
  std::unique_ptr<Held> held;
  std::string shown;  // its path, for messages

  TreeDir();
  TreeDir(TreeDir&&) noexcept;
  TreeDir& operator=(TreeDir&&) noexcept;
  ~TreeDir();
};

// Opens the tree's root, which is the runner's own path and may be reached
// through links; `shown` is `root`. Fails with "open <root>: ...".
base::Result<TreeDir> OpenRoot(const std::string& root);

// Moves `dir` down to its subdirectory `elem`, whose path `dir.shown`
// already names, not following a link: a link standing there fails with
// ELOOP ("open <shown>: too many levels of symbolic links"). A missing one
// is made (mode 0755 less the umask on POSIX) with MissingDirs::create; a
// file standing there then fails as "mkdir <shown>: not a directory".
base::Error OpenSubdir(TreeDir& dir, const std::string& elem, MissingDirs missing);

// Opens `name` in `dir` for reading when it is a regular file, never
// following a link and never opening a pipe or device; fails with
// NotRegular(shown) otherwise, or with the system's error.
base::Result<TreeFile> OpenRegularAt(const TreeDir& dir, const std::string& name, const std::string& shown);

// Removes what stands at `name` in `dir` (a link itself, never its
// target); nothing there is fine. A directory is refused with
// "<dir_op> <shown>: is a directory".
base::Error RemoveAt(const TreeDir& dir, const std::string& name, const std::string& shown,
                     const char* dir_op);

// Creates `name` in `dir` exclusively for writing, never through a link,
// with exactly `mode` (POSIX: set on the descriptor, the umask may have
// taken bits away; Windows: owner-only when the mode has no group or other
// bits). Nothing is left at the name when it fails.
base::Result<sys::UniqueFd> CreateAt(const TreeDir& dir, const std::string& name, mode_t mode,
                                     const std::string& shown);

// CreateAt for a temporary file of StageInTree, which on POSIX systems
// names its failure "create" where CreateAt's is "open".
base::Result<sys::UniqueFd> CreateTemporaryAt(const TreeDir& dir, const std::string& name, mode_t mode,
                                              const std::string& shown);

// Whether `err`, CreateTemporaryAt's failure, means that `name` was taken
// (so another name is worth a try).
bool NameTaken(const TreeDir& dir, const std::string& name, const base::Error& err);

// The characters of a temporary name's random part: on Windows, where
// names compare regardless of case, lower case letters and digits only.
extern const std::string_view kTemporaryNameChars;

// Whether a staged file is synced before it is closed: as `durability`
// says on POSIX systems; always on Windows, which cannot sync a whole
// file system for a batch of files (sys::SyncFileSystem does nothing
// there).
bool MustSync(Durability durability);

// Writes the file's content through to the disk.
base::Error SyncFile(int fd, const std::string& shown);

// Renames `from` over `to` in `dir`: a link at `to` is replaced, never
// written through. Fails with "rename <shown>: ..." (`shown` names `to`),
// "is a directory" when a directory stands there.
base::Error RenameAt(const TreeDir& dir, const std::string& from, const std::string& to,
                     const std::string& shown);

// Removes the file `name` in `dir` when it can, for clean-up.
void RemoveQuietly(const TreeDir& dir, const std::string& name);

}  // namespace vantrel::runner::tree::treefile_internal
