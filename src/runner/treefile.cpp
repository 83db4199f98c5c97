// The part of runner/treefile.h that is the same on every platform; the
// walking, opening and creating are in treefile_posix.cpp and
// treefile_windows.cpp.

#include "runner/treefile.h"

#include <cerrno>
#include <memory>

#include "base/format.h"
#include "runner/treefile_internal.h"
#include "sys/file.h"
#include "sys/fs.h"

namespace vantrel::runner {

namespace treefile_internal {

namespace {

// Carries no data: its type alone is the mark that IsNotRegularFile looks for, so the message text
// can change freely.
struct NotRegularDetail : base::ErrorDetail {};

}  // namespace

base::Error NotRegular(const std::string& shown) {
  return base::Error(base::Format("%s: not a regular file", shown), std::make_shared<NotRegularDetail>());
}

std::pair<std::string, std::string> SplitLast(const std::string& rel) {
  // "a/b/c" gives {"a/b", "c"}; a bare "c" gives {".", "c"}, and openTreeDir skips the ".",
  // staying at the root.
  auto slash = rel.rfind('/');
  if (slash == std::string::npos) return {".", rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

}  // namespace treefile_internal

bool IsNotRegularFile(const base::Error& err) {
  return err.As<treefile_internal::NotRegularDetail>() != nullptr;
}

base::Error WriteFileInTree(const std::string& root, std::string_view path, TreeView view,
                            std::string_view data, mode_t mode) {
  auto fd = CreateInTree(root, path, view, mode);
  if (!fd.ok()) return fd.error();
  std::string shown = sys::JoinPath(root, path);
  // CreateInTree has already removed what stood at the path, so a failure from here on leaves a
  // new, possibly incomplete file there.
  if (auto err = sys::WriteAll(fd->get(), data, shown); !err.ok()) return err;
  // Closed by hand because close can still report a failed write.
  if (fd->Close() != 0) return sys::OsError("close", shown, errno);
  return base::Error();
}

base::Error ReplaceInTree(const std::string& root, std::string_view path, TreeView view, mode_t mode,
                          const FillFunc& fill) {
  // The old file stays until Commit renames over it; if fill fails, Impl's destructor removes the
  // temporary.
  auto staged = StageInTree(root, path, view, mode, fill, Durability::synced);
  if (!staged.ok()) return staged.error();
  return staged->Commit();
}

}  // namespace vantrel::runner
