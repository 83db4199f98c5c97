// The part of sys/file.h that is the same on every system: the loops
// around single reads and writes.

#include "sys/file.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "sys/file_internal.h"
#include "sys/fs.h"

namespace vantrel::sys {

using base::Error;
using base::Result;
using file_internal::kMaxIo;

// Shrinks `data` from the front by what each call moved, so a short write carries on at the first
// unwritten byte. An error may leave part of the data written.
Error WriteAll(int fd, std::string_view data, std::string_view shown) {
  while (!data.empty()) {
    long long n = file_internal::writeSome(fd, data.data(), std::min(data.size(), kMaxIo));
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("write", shown, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Result<size_t> Read(int fd, char* buf, size_t n, std::string_view shown) {
  for (;;) {
    // One successful call is enough, so a count below `n` does not mean the end was reached; only
    // 0 does.
    long long got = file_internal::readSome(fd, buf, std::min(n, kMaxIo));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return OsError("read", shown, errno);
  }
}

Result<std::string> ReadAt(int fd, uint64_t offset, size_t n, std::string_view shown) {
  std::string buf(n, '\0');
  size_t got = 0;
  while (got < n) {
    // Buffer and file offset advance together: with n = 100 at offset 40 and a first read of 60
    // bytes, the second asks for 40 bytes at offset 100.
    long long r = file_internal::readSomeAt(fd, buf.data() + got, std::min(n - got, kMaxIo), offset + got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return OsError("read", shown, errno);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  buf.resize(got);
  return buf;
}

namespace {

constexpr size_t kCopyBuffer = 64 << 10;

Error copyThroughBuffer(int from, std::string_view from_shown, int to, std::string_view to_shown) {
  auto buf = std::make_unique<char[]>(kCopyBuffer);
  for (;;) {
    auto n = Read(from, buf.get(), kCopyBuffer, from_shown);
    if (!n) return n.error();
    if (*n == 0) return Error();
    if (auto err = WriteAll(to, std::string_view(buf.get(), *n), to_shown); !err.ok()) return err;
  }
}

}  // namespace

Error CopyToEnd(int from, std::string_view from_shown, int to, std::string_view to_shown) {
  for (;;) {
    long long n = file_internal::kernelCopy(from, to, kMaxIo);
    if (n > 0) continue;
    if (n == 0) return Error();
    if (errno == EINTR) continue;
    // The kernel cannot copy this pair; copy_file_range gives EBADF for a target opened with
    // O_APPEND, for example. The fallback starts at the current file positions, so it relies on
    // kernelCopy having advanced both past what it already copied.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
      return copyThroughBuffer(from, from_shown, to, to_shown);
    }
    return OsError("copy", from_shown, errno);
  }
}

}  // namespace vantrel::sys
