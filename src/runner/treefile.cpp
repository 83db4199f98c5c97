// The part of runner/treefile.h that is the same on every platform; the
// walking, opening and creating are in treefile_posix.cpp and
// treefile_windows.cpp.

#include "runner/treefile.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/format.h"
#include "sys/fs.h"
#include "runner/treefile_internal.h"

namespace vantrel::runner {

namespace treefile_internal {

namespace {

struct NotRegularDetail : base::ErrorDetail {};

}  // namespace

base::Error NotRegular(const std::string& shown) {
  return base::Error(base::Format("%s: not a regular file", shown), std::make_shared<NotRegularDetail>());
}

std::pair<std::string, std::string> SplitLast(const std::string& rel) {
  auto slash = rel.rfind('/');
  if (slash == std::string::npos) return {".", rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

base::Error WriteAll(int fd, std::string_view data, const std::string& shown) {
  while (!data.empty()) {
    // At most 1 GiB a call: Windows' write counts in an unsigned int and
    // returns an int.
    const auto chunk = static_cast<unsigned>(std::min<size_t>(data.size(), size_t{1} << 30));
    auto n = ::write(fd, data.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys::OsError("write", shown, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return base::Error();
}

}  // namespace treefile_internal

bool IsNotRegularFile(const base::Error& err) { return err.As<treefile_internal::NotRegularDetail>() != nullptr; }

base::Error WriteFileInTree(const std::string& root, std::string_view path, TreeView view, std::string_view data,
                            mode_t mode) {
  auto fd = CreateInTree(root, path, view, mode);
  if (!fd.ok()) return fd.error();
  std::string shown = sys::JoinPath(root, path);
  if (auto err = treefile_internal::WriteAll(fd->get(), data, shown)) return err;
  if (fd->Close() != 0) return sys::OsError("close", shown, errno);
  return base::Error();
}

base::Error ReplaceInTree(const std::string& root, std::string_view path, TreeView view, mode_t mode,
                          const FillFunc& fill) {
  auto staged = StageInTree(root, path, view, mode, fill, Durability::synced);
  if (!staged.ok()) return staged.error();
  return staged->Commit();
}

}  // namespace vantrel::runner
