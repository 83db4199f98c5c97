#include "runner/cache_copy.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "sys/fs.h"

namespace vantrel::runner {

namespace {

constexpr size_t kCopyBuffer = 64 << 10;

base::Error readWrite(int from, const std::string& src, int to, const std::string& tmp) {
  auto buf = std::make_unique<char[]>(kCopyBuffer);
  for (;;) {
    ssize_t n = ::read(from, buf.get(), kCopyBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys::OsError("read", src, errno);
    }
    if (n == 0) return base::Error();
    const char* p = buf.get();
    while (n > 0) {
      ssize_t w = ::write(to, p, static_cast<size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        return sys::OsError("write", tmp, errno);
      }
      p += w;
      n -= w;
    }
  }
}

// Copies from the current offset of `from` to its end. The kernel copies
// file to file itself where it can (copy_file_range: no trip through this
// process's memory, and a shared extent on file systems with reflinks);
// where it cannot (another file system on an old kernel, a file system
// without support), the bytes go through a buffer.
base::Error copyData(int from, const std::string& src, int to, const std::string& tmp) {
  for (;;) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return base::Error();
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
      return readWrite(from, src, to, tmp);
    }
    return sys::OsError("copy", src, errno);
  }
}

FillFunc copyFrom(const TreeFile& src) {
  return [&src](int fd, const std::string& tmp) { return copyData(src.fd.get(), src.shown, fd, tmp); };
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
