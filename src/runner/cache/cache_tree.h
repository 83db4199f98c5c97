#pragma once

// Cache paths that name a directory, kept as whole trees when the operator
// turns directory caches on (the setting cache_directories). The tree of
// the cache path P lives where a file would, at <cache dir>/P, and holds
// the directory's regular files, directories and symbolic links as
// runner/tree/treecopy.h copies them (links as links, never followed).
//
// A save never changes a cached tree in place. It copies the workspace's
// tree into a fresh staging folder beside the key's folder,
//
//   <storage>/cache/<repository>/<key name>~tree-<random>
//
// ("~" is no character of a key name, so no key's folder can have that
// name), syncs the file system once, and then exchanges it with what
// stands at <cache dir>/P in one rename (SwapInTree). A job restoring at
// that moment copies from the tree it opened first, by its handles, or
// from the new one: never from a mix. The old tree is left at the staging
// name; such leftovers (and the staging folders of saves cut off by a
// crash) are set aside once no lease lies on the cache folder
// (sweepTrees), so no restore that still reads an old tree loses it, and
// removed by the clean-up after the job (removeOldTrees). Until then they
// count towards the cache's size like every other entry of the
// repository's folder.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "runner/cache/cache_lease.h"
#include "runner/tree/treecopy.h"

namespace vantrel::runner::cache {

// Whether a cache path that names a directory is cached as a tree or
// skipped.
enum class CacheDirs { skip, tree };

// When the cache path `path` names a directory in the cache folder `dir`,
// copies its tree into `work_dir` at `path`, merged into what the checkout
// put there (TreeDest::merge), and returns true. Returns false, copying
// nothing, when it names no directory there (missing, a file, or outside
// the cache folder). A path whose destination breaks the path rule in the
// workspace is skipped (true). Fails with the copy's error.
base::Result<bool> restoreTree(const base::Context& ctx, const std::string& dir, const std::string& work_dir,
                               std::string_view path);

// When `path` names a directory in `work_dir` (links followed as the
// job's container sees them, never out of the workspace), replaces the
// tree at `path` in the cache folder `dir` with a copy of it, as described
// above, and returns true; false when it names no directory there. Makes
// <storage>/cache private (`make_root`) and the cache folder as needed.
// Entries the runner cannot read are passed to `unreadable` and left out.
// Fails with the copy's, the sync's or the exchange's error; the cached
// tree is then left as it was.
base::Result<bool> saveTree(const base::Context& ctx, const std::string& dir, const std::string& work_dir,
                            std::string_view path, const tree::TreeSkipFunc& unreadable,
                            const std::function<base::Error()>& make_root);

// Sets the old trees and abandoned staging folders of the cache folder
// `dir` aside for removal (a rename each, under `leases`' lock), unless a
// lease lies on it; call it after the caller's own lease has ended. What
// cannot be set aside now is left for a later sweep.
void sweepTrees(const std::string& dir, runner::cache::CacheLeases& leases);

// Removes every tree sweepTrees set aside in the cache of repository
// `repo_id` (<storage>/cache/<repo_id>). Removing a tree of many files
// takes as long as writing it, so this is left to the clean-up after a job
// of that repository, off the job's own time. Failures are left for the
// next call (or the cache's pruning); stops once `ctx` is done.
void removeOldTrees(const base::Context& ctx, const std::string& storage, int64_t repo_id);

}  // namespace vantrel::runner::cache
