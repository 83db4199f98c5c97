#pragma once

// Copying one file into or out of the build cache.

#include <string>
#include <string_view>

#include "base/error.h"
#include "runner/tree/treefile.h"
#include "runner/tree/workpath.h"

namespace vantrel::runner::cache {

// Copies the open regular file `src` (OpenRegularInTree) to the file that
// `path` names below `root`, with links read as `view` reads them, and
// replaces it whole (ReplaceInTree): the bytes are copied into a temporary
// file beside it, which is synced and renamed over the name, so that a job
// reading it at the same moment sees the old or the new content, never a
// part. Missing parents are created (0755); the copy gets mode 0644. A
// link at the destination is replaced, not written through.
//
// Returns the first error of resolving the destination (IsOutsidePath
// when it breaks the path rule), creating, reading, writing, syncing or
// renaming; the destination is then left as it was.
base::Error copyFile(const tree::TreeFile& src, const std::string& root, std::string_view path,
                     tree::TreeView view);

// The same up to the rename: the copy is staged beside its name
// (StageInTree) with `durability`, for the caller to sync in a batch and
// commit. Fails as copyFile does before its rename.
base::Result<tree::StagedFile> stageCopy(const tree::TreeFile& src, const std::string& root,
                                         std::string_view path, tree::TreeView view,
                                         tree::Durability durability);

}  // namespace vantrel::runner::cache
