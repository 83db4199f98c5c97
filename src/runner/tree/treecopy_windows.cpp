// runner/tree/treecopy.h on Windows, which has no openat: whole trees are not
// copied there (a directory cache path is skipped as with the setting
// off), so no link in a job's tree can be followed by a copy.

#include "base/format.h"
#include "runner/tree/treecopy.h"

namespace vantrel::runner::tree {

bool TreeCopySupported() { return false; }

base::Result<TreeCopyStats> CopyTree(const base::Context&, const std::string& src_root, const std::string&,
                                     const std::string&, const std::string&, const TreeCopyOptions&) {
  return base::Errorf("copy tree %s: not supported on this system", src_root);
}

base::Result<bool> SwapInTree(const std::string& root, const std::string&, const std::string&) {
  return base::Errorf("swap tree in %s: not supported on this system", root);
}

}  // namespace vantrel::runner::tree
