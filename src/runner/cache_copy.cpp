/*
 * Both copies fill the new file through one shared callback; they differ in whether the tree
 * helper replaces the destination or leaves the copy staged.
 */
#include "runner/cache_copy.h"

#include <cerrno>
#include <memory>

#include "sys/file.h"
#include "sys/fs.h"

namespace vantrel::runner {

namespace {

// The callback keeps a reference to `src`, so it must not be called after that file is gone.
FillFunc copyFrom(const TreeFile& src) {
  return [&src](int fd, const std::string& tmp) { return sys::CopyToEnd(src.fd.get(), src.shown, fd, tmp); };
}

}  // namespace

base::Error copyFile(const TreeFile& src, const std::string& root, std::string_view path, TreeView view) {
  return ReplaceInTree(root, path, view, 0644, copyFrom(src));
}

base::Result<StagedFile> stageCopy(const TreeFile& src, const std::string& root, std::string_view path,
                                   TreeView view, Durability durability) {
  return StageInTree(root, path, view, 0644, copyFrom(src), durability);
}

}  // namespace vantrel::runner
