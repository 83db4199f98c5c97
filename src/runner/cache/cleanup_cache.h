#pragma once

// Size-bounded pruning of the build cache: <root>/<repository>/<key>/...
// A repository's folder goes as a whole, least recently changed first.

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "runner/cache/cache_lease.h"

namespace vantrel::runner::cache {

// Removes entries of `dir`, oldest modification time first, until the
// sizes of the remaining entries add up to no more than `limit` bytes.
// An entry's size is the sum of the sizes of everything below it that is
// not a directory; the walk never follows symbolic links and leaves out
// what it cannot read. An entry that cannot be removed keeps its size in
// the total and the next one is tried.
//
// An entry that a job is restoring or saving (a lease in `leases` lies on
// it or below it) is never removed and keeps its size in the total. An
// entry is first renamed aside (to "<name>.pruning-<random>") with
// `leases` locked, so that no job starts copying into it while it goes,
// and then removed; when that fails, it is renamed back unless a job has
// begun to use its name meanwhile (a later prune then removes the entry
// left aside).
//
// Returns "cache rm <entry name>" per removed entry, in order. A `dir`
// that cannot be listed (it does not exist yet) gives nothing and is not
// created. Stops early, removing nothing more, once `ctx` is done.
std::vector<std::string> pruneDir(const base::Context& ctx, const std::string& dir, uint64_t limit,
                                  CacheLeases& leases);

}  // namespace vantrel::runner::cache
