#pragma once

// The single system calls under sys/file.h's algorithms, one file per
// system (file_posix.cpp, file_windows.cpp). Each returns what it moved,
// or -1 with errno set.

#include <cstddef>
#include <cstdint>

namespace vantrel::sys::file_internal {

// At most this much a call: Windows counts in an unsigned int and returns an int.
constexpr size_t kMaxIo = size_t{1} << 30;

long long writeSome(int fd, const char* p, size_t n);
long long readSome(int fd, char* p, size_t n);
long long readSomeAt(int fd, char* p, size_t n, uint64_t offset);
// Copies up to `n` bytes inside the kernel: 0 at the end of `from`; -1
// with errno ENOSYS, EXDEV, EINVAL, EOPNOTSUPP or EBADF where the kernel
// cannot copy between these two files.
long long kernelCopy(int from, int to, size_t n);

}  // namespace vantrel::sys::file_internal
