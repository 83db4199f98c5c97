#pragma once

// Files the runner reads, creates or replaces inside a tree whose content
// a job controls: the job's workspace (the repository, the inputs, and
// whatever the job's container left there) and the build cache that jobs
// fill. Every access here goes through one place so that it can be
// audited once:
//
// - the path is resolved with ResolveInTree (runner/tree/workpath.h), links
//   read as the tree's own program sees them, never leaving the tree;
// - the resolved place is then opened one element at a time from the
//   tree's root, each directory with O_NOFOLLOW | O_DIRECTORY, and missing
//   directories are made with mkdirat: a link swapped in after the
//   resolution makes the open fail instead of leading elsewhere;
// - a file is created afresh (O_CREAT | O_EXCL | O_NOFOLLOW) after what
//   stood at its name is removed without following it, and its mode is
//   set on the open descriptor, so no link is ever written through and no
//   existing file outside the tree ever changes content or mode.
//
// The tree's root itself is the runner's own path and may be reached
// through links. Directories are created with mode 0755 (less the umask).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "runner/tree/workpath.h"
#include "sys/fd.h"
#include "sys/file.h"

namespace vantrel::runner::tree {

// A regular file opened for reading.
struct TreeFile {
  sys::UniqueFd fd;
  struct stat info {};  // of the open descriptor
  std::string shown;    // <root>/<resolved path>, for messages
};

// True when the error says the place exists but is not a regular file (a
// directory, pipe, device or socket).
bool IsNotRegularFile(const base::Error& err);

// True when the error is IsNotRegularFile's and the place is a directory
// (reached through links as the open followed them).
bool IsDirectoryNotFile(const base::Error& err);

// Opens the regular file that `path` names below `root` for reading,
// links followed as `view` reads them (FinalLink::follow). The place is
// examined before it is opened, so a pipe or device is never opened.
// Fails with ResolveInTree's errors (IsOutsidePath, sys::IsNotExist, ...),
// with IsNotRegularFile, or with the error of opening it.
base::Result<TreeFile> OpenRegularInTree(const std::string& root, std::string_view path, TreeView view);

// Creates the file `path` names below `root` afresh for writing, with
// exactly `mode`: missing parent directories are created, whatever stands
// at the name (a file, a link, a pipe) is removed first, never followed.
// Fails with ResolveInTree's errors (FinalLink::keep; IsOutsidePath for a
// path that breaks the rule), "open <place>: is a directory" when a
// directory stands at the name, "mkdir <place>: not a directory" when a
// file stands where a parent directory is needed, or the error of
// creating it (also when something else creates the name at the same
// moment).
base::Result<sys::UniqueFd> CreateInTree(const std::string& root, std::string_view path, TreeView view,
                                         mode_t mode);

// Removes the file `path` names below `root` (a link itself, never its
// target); a name that is already gone is fine. Fails with ResolveInTree's
// errors (FinalLink::keep) or the error of removing it ("is a directory"
// for a directory).
base::Error RemoveInTree(const std::string& root, std::string_view path, TreeView view);

// CreateInTree, then writes `data` and closes the file.
base::Error WriteFileInTree(const std::string& root, std::string_view path, TreeView view,
                            std::string_view data, mode_t mode);

// Fills a new file: writes to `fd` (the place is `shown`, for messages).
using FillFunc = std::function<base::Error(int fd, const std::string& shown)>;

// Replaces the file `path` names below `root` whole: `fill` writes a
// temporary file created exclusively (O_EXCL | O_NOFOLLOW) with exactly
// `mode` in the same directory, which is synced and renamed over the name
// (a link there is replaced, not followed), so that a reader sees the old
// or the new content, never a part. Missing parent directories are
// created. Fails as CreateInTree, with the error of `fill`, or of syncing
// or renaming; the temporary file is removed on failure and the old file
// is then left as it was.
base::Error ReplaceInTree(const std::string& root, std::string_view path, TreeView view, mode_t mode,
                          const FillFunc& fill);

// Whether a staged file's content is on disk before it can take its name.
// `unsynced` is for files that are worthless after a crash of the host (a
// job's workspace), or that the caller makes durable in one batch (syncfs)
// before it commits them: one sync for many files instead of one each.
enum class Durability { synced, unsynced };

// A file's new content, written to a temporary file beside its name and
// not yet in place (StageInTree). Commit moves it there with one rename; a
// StagedFile that goes uncommitted removes its temporary file. Holds the
// open parent directory. Movable, not copyable; one thread at a time.
class StagedFile {
 public:
  StagedFile();
  StagedFile(StagedFile&&) noexcept;
  StagedFile& operator=(StagedFile&&) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Renames the temporary file over the name (a link there is replaced,
  // not followed), so that a reader sees the old or the new content,
  // never a part. Fails with the rename's error ("rename <place>: is a
  // directory" when a directory stands there); the temporary file is then
  // removed and the name left as it was.
  base::Error Commit();

 private:
  struct Impl;  // treefile.cpp
  std::unique_ptr<Impl> impl_;
  friend base::Result<StagedFile> StageInTree(const std::string& root, std::string_view path, TreeView view,
                                              mode_t mode, const FillFunc& fill, Durability durability);
};

// The first half of ReplaceInTree: `fill` writes a temporary file created
// exclusively with exactly `mode` beside the name (parents created as
// needed), which is synced when `durability` says so, and closed. Fails
// as ReplaceInTree does before its rename; the temporary file is then
// removed.
base::Result<StagedFile> StageInTree(const std::string& root, std::string_view path, TreeView view,
                                     mode_t mode, const FillFunc& fill, Durability durability);

}  // namespace vantrel::runner::tree
