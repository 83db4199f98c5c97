/*
 * Supplies pread, mkdtemp and mkostemp on Windows through Win32 and the C runtime, with failures
 * reported in errno. The two template functions share randomize, which fills in the name, and they
 * draw again when that name is already taken.
 */
#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/crypto.h"
#include "base/win32.h"

namespace vantrel_posix_compat {

long long pread(int fd, void* buf, size_t n, long long offset) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED ov{};
  // ReadFile takes the offset as two 32-bit halves: 0x100000010 becomes Offset 0x10 and OffsetHigh
  // 1.
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  DWORD got = 0;
  if (!::ReadFile(h, buf, static_cast<DWORD>(n), &got, &ov)) {
    DWORD err = ::GetLastError();
    // Reading at the end of the file with an explicit offset fails with this code, where pread
    // returns 0.
    if (err == ERROR_HANDLE_EOF) return 0;
    errno = vantrel::base::win::ErrnoOf(err);
    return -1;
  }
  return got;
}

namespace {

// Fills the trailing "XXXXXX" of `tmpl` with random letters and digits;
// false when the template has none or no random bytes are to be had.
bool randomize(char* tmpl) {
  size_t len = std::strlen(tmpl);
  if (len < 6 || std::strcmp(tmpl + len - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return false;
  }
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (vantrel::base::RandomBytes(bytes, sizeof bytes)) {
    errno = EIO;
    return false;
  }
  for (int i = 0; i < 6; ++i) tmpl[len - 6 + i] = kChars[bytes[i] % 36];
  return true;
}

}  // namespace

char* mkdtemp(char* tmpl) {
  std::string orig = tmpl;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // randomize insists on the XXXXXX tail, which the previous attempt overwrote, so the template
    // is restored first.
    std::strcpy(tmpl, orig.c_str());
    if (!randomize(tmpl)) return nullptr;
    if (::_mkdir(tmpl) == 0) return tmpl;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

int mkostemp(char* tmpl, int flags) {
  std::string orig = tmpl;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::strcpy(tmpl, orig.c_str());
    if (!randomize(tmpl)) return -1;
    int fd = ::_open(tmpl, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | flags, _S_IREAD | _S_IWRITE);
    // _O_EXCL makes an existing file fail with EEXIST, the one error worth another name.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace vantrel_posix_compat
