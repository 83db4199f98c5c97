#pragma once

// Walks of trees whose shape someone else decides: a job's workspace, a
// workspace moved aside, the build cache. A job can make a tree of any
// depth and width in seconds, so every walk here is bounded whatever the
// tree holds:
//
// - at most two directories of the tree are open at any moment, however
//   deep it is: a level is closed before the walk goes below it, and on
//   the way back the parent is opened again through ".." and must be the
//   directory that was left (the same device and inode), else the walk
//   ends with an error;
// - memory is the current path and a few words per level above the
//   current place; a directory's entries are read as a stream, never
//   gathered, and nothing recurses on the stack;
// - no symbolic link is ever followed (on Windows no reparse point:
//   links, junctions, mount points): a link is an entry of its own, never
//   entered, and every directory is opened relative to its parent with
//   O_NOFOLLOW | O_DIRECTORY.
//
// The root is the path as given; the way to it is the caller's own and
// may pass through links, but a link standing at the root itself is only
// visited (and RemoveAll in fs.h, which lives beside these walks, removes
// the link). Paths shown to a visitor and in errors are the root joined
// with the names below it by "/" ("\\" on Windows).
//
// The Windows variant has no openat: it lists each directory by its full
// path and, coming back up, lists the parent again from its start up to
// where it left off. It holds one listing open at a time, and its depth is
// bounded by the system's path length.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/fs.h"

namespace vantrel::sys {

// One entry met by WalkTree.
struct WalkEntry {
  std::string_view path;              // valid during the visit only
  size_t depth = 0;                   // 0 for the root, 1 for the entries directly in it
  EntryType type = EntryType::other;  // of the entry itself, a link not followed
  uint64_t size = 0;                  // a regular file's size; a link's is its target's length (POSIX)
  uint32_t owner = 0;                 // the owner's user id (0 on Windows)
  // For a directory: whether this process could open it to list it and
  // enter it. Always true for other entries.
  bool listable = true;
};

// What WalkTree does after a visit.
enum class WalkNext {
  into,  // list this directory next (for anything else, or one not listable: as over)
  over,  // go on with the next entry, leaving what is below this one unseen
  stop,  // end the walk now
};

using WalkFunc = std::function<WalkNext(const WalkEntry&)>;

struct WalkOptions {
  // When not 0, each directory (the root too) is given these permission
  // bits before it is listed, without following a link (on Windows only
  // the owner's write bit counts: without it the directory is read-only).
  // A directory that cannot be changed is visited as it is.
  mode_t dir_mode = 0;
};

// Visits `root`, then everything below it that the visitor asks for,
// depth first, each directory before what it holds, the entries of one
// directory in the order the system lists them. An entry that vanishes
// while it is examined is left out; a directory that cannot be listed is
// visited with `listable` false and not entered.
//
// Fails with "lstat <root>: <reason>" when the root cannot be examined
// (sys::IsNotExist when nothing is there), and with "walk <path>: the tree
// changed while it was walked" when the way back up no longer leads to
// the directory the walk came from; the visits made until then stand.
base::Error WalkTree(const std::string& root, const WalkOptions& options, const WalkFunc& visit);

// A path fit for a message or a log line: one longer than `limit` bytes
// (a workspace may be a hundred thousand levels deep) keeps its start and
// its end with "..." between them.
std::string ShortPath(std::string_view path, size_t limit = 1024);

}  // namespace vantrel::sys
