/*
 * Both functions write with the same fill step and mode 0644; copyFile replaces the destination in
 * one call, while stageCopy hands back a staged file for the caller to commit.
 */
#include "runner/cache/cache_copy.h"

#include <cerrno>
#include <memory>

#include "sys/file.h"
#include "sys/fs.h"

namespace vantrel::runner::cache {

namespace {

// The returned function holds `src` by reference, so `src` must stay alive and open while it can
// be called.
tree::FillFunc copyFrom(const tree::TreeFile& src) {
  return [&src](int fd, const std::string& tmp) { return sys::CopyToEnd(src.fd.get(), src.shown, fd, tmp); };
}

}  // namespace

base::Error copyFile(const tree::TreeFile& src, const std::string& root, std::string_view path,
                     tree::TreeView view) {
  return tree::ReplaceInTree(root, path, view, 0644, copyFrom(src));
}

base::Result<tree::StagedFile> stageCopy(const tree::TreeFile& src, const std::string& root,
                                         std::string_view path, tree::TreeView view,
                                         tree::Durability durability) {
  return tree::StageInTree(root, path, view, 0644, copyFrom(src), durability);
}

}  // namespace vantrel::runner::cache
