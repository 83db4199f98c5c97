#include "runner/cache_copy.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/fs.h"

namespace vantrel::runner {

namespace {

constexpr size_t kCopyBuffer = 64 << 10;

base::Error copyData(int from, const std::string& src, int to, const std::string& tmp) {
  auto buf = std::make_unique<char[]>(kCopyBuffer);
  for (;;) {
    ssize_t n = ::read(from, buf.get(), kCopyBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::OsError("read", src, errno);
    }
    if (n == 0) return base::Error();
    const char* p = buf.get();
    while (n > 0) {
      ssize_t w = ::write(to, p, static_cast<size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        return base::OsError("write", tmp, errno);
      }
      p += w;
      n -= w;
    }
  }
}

}  // namespace

base::Error copyFile(const TreeFile& src, const std::string& root, std::string_view path, TreeView view) {
  return ReplaceInTree(root, path, view, 0644,
                       [&src](int fd, const std::string& tmp) { return copyData(src.fd.get(), src.shown, fd, tmp); });
}

}  // namespace vantrel::runner
