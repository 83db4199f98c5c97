#include "runner/cache_copy.h"

#include "base/fd.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/format.h"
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

base::Error copyFile(const std::string& src, const std::string& dst) {
  base::UniqueFd in(::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return base::OsError("open", src, errno);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return base::OsError("stat", src, errno);
  if (!S_ISREG(info.st_mode)) return base::Errorf("copy %s: not a regular file", src);

  std::string dir = base::Dir(dst);
  if (auto err = base::MkdirAll(dir, 0755)) return err;
  std::string tmp = base::JoinPath(dir, ".vantrel-copy-XXXXXX");
  base::UniqueFd out(::mkostemp(tmp.data(), O_CLOEXEC));
  if (out.get() < 0) return base::OsError("create", tmp, errno);

  base::Error err;
  if (::fchmod(out.get(), 0644) != 0) err = base::OsError("chmod", tmp, errno);
  if (!err) err = copyData(in.get(), src, out.get(), tmp);
  if (!err && ::fsync(out.get()) != 0) err = base::OsError("sync", tmp, errno);
  if (out.Close() != 0 && !err) err = base::OsError("close", tmp, errno);
  if (!err && ::rename(tmp.c_str(), dst.c_str()) != 0) err = base::OsError("rename", dst, errno);
  if (err) ::unlink(tmp.c_str());
  return err;
}

}  // namespace vantrel::runner
