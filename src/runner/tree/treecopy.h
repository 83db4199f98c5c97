#pragma once

// Copying a whole directory tree that a job controls, into or out of the
// build cache, on several threads at once. The tree rules of
// runner/tree/treefile.h hold throughout:
//
// - every directory is opened relative to an open directory handle with
//   O_NOFOLLOW | O_DIRECTORY, every file with O_NOFOLLOW, so no link in
//   either tree is ever followed, and nothing outside the two roots is
//   read or written;
// - a symbolic link is copied as a link: its target text unchanged, never
//   resolved;
// - regular files keep their permission bits (mode & 0777: set-id and
//   sticky bits are dropped) and their modification time; directories get
//   their permission bits with the owner's rwx added, so that the runner
//   can always fill, read and remove them; pipes, devices and sockets are
//   skipped;
// - file data moves with FICLONE (a reflink, where the file system shares
//   extents) or copy_file_range, falling back to read and write; nothing
//   is synced here (the caller syncs a whole tree once).
//
// Memory and open descriptors stay bounded whatever the depth: the walk
// keeps a list of directories still to copy, not a stack of open ones,
// and holds open only a small, fixed number of directory pairs.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace vantrel::runner::tree {

// What stands at the destination when the copy begins.
enum class TreeDest {
  fresh,  // an empty directory the caller just made
  merge,  // a tree to merge into: its directories are reused, its files
          // and links at a copied name are replaced; where a directory
          // stands at the name of a file or link, that entry is skipped
};

struct TreeCopyStats {
  uint64_t files = 0;
  uint64_t dirs = 0;  // below the root
  uint64_t links = 0;
  uint64_t bytes = 0;
};

// Receives an entry of the source tree that exists but could not be read
// (a file or directory of another user, mode 0600), by its path relative
// to the source directory, and why. Called on one thread at a time.
using TreeSkipFunc = std::function<void(std::string_view rel, const base::Error& err)>;

struct TreeCopyOptions {
  TreeDest dest = TreeDest::fresh;
  int threads = 0;  // 0: a few, after the host's processors
  TreeSkipFunc unreadable;
};

// True where CopyTree and SwapInTree are available (POSIX systems).
bool TreeCopySupported();

// Copies the directory `src_rel` below `src_root` into the directory
// `dst_rel` below `dst_root`. Both relative paths must be clean ("." for
// the root itself), relative, and free of links (ResolveInTree's answer);
// each element is opened without following a link. `src_rel` must name a
// directory; `dst_rel`'s parents are made as needed, and `dst_rel` itself
// too, replacing a file or link standing there (TreeDest::merge) or
// failing when anything stands there (TreeDest::fresh).
//
// Returns the first error of reading the source (other than an entry that
// is unreadable or gone, which is skipped), of writing the destination,
// or ctx.Err() once `ctx` is done; whatever was copied until then stays.
base::Result<TreeCopyStats> CopyTree(const base::Context& ctx, const std::string& src_root,
                                     const std::string& src_rel, const std::string& dst_root,
                                     const std::string& dst_rel, const TreeCopyOptions& options);

// Moves what stands at `from_rel` below `root` to `to_rel` below `root`
// (clean, relative, link-free; `to_rel`'s parents are made as needed,
// none followed). When something stands at `to_rel`, the two are
// exchanged in one step (renameat2 RENAME_EXCHANGE), so that a reader of
// `to_rel` finds the old or the new one, never neither nor a mix; what
// stood there is then at `from_rel`. Returns whether there was something
// to exchange.
base::Result<bool> SwapInTree(const std::string& root, const std::string& from_rel,
                              const std::string& to_rel);

}  // namespace vantrel::runner::tree
