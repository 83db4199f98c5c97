// sys/file.h with the Windows API: files are opened as handles (UTF-16
// paths, reparse points examined rather than followed) and then handed to
// the C runtime as descriptors.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "base/format.h"
#include "sys/crypto.h"
#include "sys/file.h"
#include "sys/file_internal.h"
#include "sys/fs.h"
#include "sys/win/win32.h"

namespace vantrel::sys {

using base::Error;
using base::Result;
using win::UniqueHandle;

namespace file_internal {

// May write fewer than n bytes; the result is the count taken, or -1 with errno set by the C
// runtime.
long long writeSome(int fd, const char* p, size_t n) { return ::_write(fd, p, static_cast<unsigned>(n)); }
long long readSome(int fd, char* p, size_t n) { return ::_read(fd, p, static_cast<unsigned>(n)); }

// Reads at an absolute offset by going under the C runtime to the descriptor's handle. It keeps
// the convention of readSome: a byte count, 0 at the end of the file, or -1 with errno set.
long long readSomeAt(int fd, char* p, size_t n, uint64_t offset) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // The 64-bit offset travels as two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(h, p, static_cast<DWORD>(n), &got, &ov)) {
    DWORD err = ::GetLastError();
    // With an explicit offset, a read at or past the end fails with this code instead of
    // succeeding with zero bytes, so it is turned back into the 0 that means end of file.
    if (err == ERROR_HANDLE_EOF) return 0;
    errno = win::ErrnoOf(err);
    return -1;
  }
  return got;
}

// No copy inside the kernel here: CopyToEnd goes through a buffer.
long long kernelCopy(int, int, size_t) {
  errno = ENOSYS;
  return -1;
}

}  // namespace file_internal

namespace {

// Delete sharing lets others rename or remove a file while it is open here, as POSIX allows;
// without it such calls fail with a sharing violation.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A C runtime descriptor that owns `h`, never inherited, in binary mode.
Result<UniqueFd> toFd(UniqueHandle h, int flags, std::string_view op, std::string_view path) {
  // On success the descriptor takes over the handle, and closing it closes both. On failure `h`
  // still owns the handle and closes it on return, so Release must come only after the check.
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h.get()), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return OsError(op, path, errno);
  h.Release();
  return UniqueFd(fd);
}

}  // namespace

// Opens an existing file and never creates one. Directories fail as well, since CreateFileW opens
// them only with backup semantics.
Result<UniqueFd> OpenNoFollow(const std::string& path, Access access) {
  if (auto err = RefuseNul("open", path); !err.ok()) return err;
  const DWORD rights = access == Access::read    ? GENERIC_READ
                       : access == Access::write ? GENERIC_WRITE
                                                 : GENERIC_READ | GENERIC_WRITE;
  UniqueHandle h(::CreateFileW(win::Widen(path).c_str(), rights, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return win::PathError("open", path, ::GetLastError());
  // The attributes are read from the open handle rather than from the path, so the answer concerns
  // the very object that will be returned, even if the name is replaced meanwhile.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return win::PathError("open", path, ::GetLastError());
  // The reparse point itself was opened, not what it names: refuse it.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return OsError("open", path, ELOOP);
  // Must agree with `rights` above: the runtime flags describe the descriptor, while the handle's
  // rights decide what the system permits.
  const int flags = access == Access::read ? _O_RDONLY : access == Access::write ? _O_WRONLY : _O_RDWR;
  return toFd(std::move(h), flags, "open", path);
}

namespace {

// Shared by CreateExclusive and CreateUniqueFile. `rights` and `flags` state the same access
// twice, once for the handle and once for the descriptor, and `mode` matters only in choosing
// between owner-only and default security.
Result<UniqueFd> createNew(const std::string& path, mode_t mode, DWORD rights, int flags,
                           std::string_view op) {
  // Declared outside the branch because `sa` points into it and must still be valid when
  // CreateFileW runs. A null `sa` means default security.
  win::OwnerOnly owner;
  SECURITY_ATTRIBUTES* sa = nullptr;
  if (win::OwnerOnlyMode(mode)) {
    if (Error err = owner.Init(); !err.ok()) return err;
    sa = owner.get();
  }
  // CREATE_NEW fails on any name that exists, a dangling link included.
  UniqueHandle h(::CreateFileW(win::Widen(path).c_str(), rights, kShareAll, sa, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return win::PathError(op, path, ::GetLastError());
  return toFd(std::move(h), flags, op, path);
}

}  // namespace

Result<UniqueFd> CreateExclusive(const std::string& path, mode_t mode, Append append) {
  if (auto err = RefuseNul("create", path); !err.ok()) return err;
  // The C runtime moves to the end before each write of an _O_APPEND descriptor.
  return createNew(path, mode, GENERIC_WRITE, _O_WRONLY | (append == Append::yes ? _O_APPEND : 0), "create");
}

// Tries random names until one is free, and returns the open file together with the path it got.
// Creation itself is the test for a free name, so no other process can take the name between a
// check and the open.
Result<NewFile> CreateUniqueFile(const std::string& dir, std::string_view prefix) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0;; ++attempt) {
    unsigned char bytes[6];
    if (Error err = RandomBytes(bytes, sizeof bytes); !err.ok()) return err;
    std::string name(prefix);
    // Each byte picks one of 36 characters, so 200 gives index 20, 'u'. Six of them make 36^6,
    // about 2.2 billion names per prefix.
    for (unsigned char b : bytes) name += kChars[b % 36];
    std::string path = JoinPath(dir, name);
    if (auto err = RefuseNul("create", path); !err.ok()) return err;
    auto fd = createNew(path, 0600, GENERIC_READ | GENERIC_WRITE, _O_RDWR, "create");
    if (fd) return NewFile{std::move(fd).value(), std::move(path)};
    // Only a name collision is worth another try; other errors return at once. Attempts count from
    // 0, so the 101st collision in a row is returned as the error.
    if (!IsExist(fd.error()) || attempt >= 100) return fd.error();
  }
}

Error Rewind(int fd, std::string_view shown) {
  // The call returns the new position, here 0, so only a negative result is a failure.
  if (::_lseeki64(fd, 0, SEEK_SET) < 0) return OsError("seek", shown, errno);
  return Error();
}

Error Truncate(int fd, uint64_t size, std::string_view shown) {
  // _chsize_s returns the error code itself, 0 for success, so errno is not consulted. A size
  // beyond the current end extends the file with zero bytes.
  if (int err = ::_chsize_s(fd, static_cast<long long>(size))) return OsError("truncate", shown, err);
  return Error();
}

Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  if (auto err = RefuseNul("open", path); !err.ok()) return err;
  WIN32_FIND_DATAW fd;
  // The search pattern is the directory plus "\*". This call already delivers the first entry,
  // which is why the loop below tests for the next one at its end.
  HANDLE find = ::FindFirstFileW((win::Widen(path) + L"\\*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return win::PathError("open", path, ::GetLastError());
  std::vector<DirEntry> out;
  do {
    std::wstring name = fd.cFileName;
    // In a do-while loop `continue` jumps to the condition, so the search still advances past
    // these two.
    if (name == L"." || name == L"..") continue;
    DirEntry entry;
    entry.name = win::Narrow(name);
    const DWORD attrs = fd.dwFileAttributes;
    // Tested before the directory bit because a link to a directory carries both attributes, and
    // callers must not take it for a real directory to descend into.
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      entry.type = EntryType::link;
    } else if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entry.type = EntryType::dir;
    } else {
      entry.type = EntryType::file;
      // The cast must come before the shift, as a DWORD has only 32 bits. High 1 and low 5 give
      // 4294967301.
      entry.size = static_cast<uint64_t>(fd.nFileSizeHigh) << 32 | fd.nFileSizeLow;
    }
    out.push_back(std::move(entry));
  } while (::FindNextFileW(find, &fd));
  ::FindClose(find);
  return out;
}

// A file that is already gone counts as success, so removal can be repeated.
Error RemoveFile(const std::string& path) {
  if (auto err = RefuseNul("remove", path); !err.ok()) return err;
  const std::wstring w = win::Widen(path);
  if (::DeleteFileW(w.c_str())) return Error();
  // Saved at once, because the calls below overwrite the last error; the final message reports why
  // DeleteFileW failed.
  DWORD err = ::GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return Error();
  // A link to a directory is a directory entry: removed as one, its target untouched.
  const DWORD attrs = ::GetFileAttributesW(w.c_str());
  // The order matters: RemoveDirectoryW runs only once both attributes are confirmed, so a real
  // directory, even an empty one, is left in place and reported as an error.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 && ::RemoveDirectoryW(w.c_str())) {
    return Error();
  }
  return win::PathError("remove", path, err);
}

// Creates one level only: a missing parent or an existing directory is an error, unlike with
// MkdirAll.
Error MakeDir(const std::string& path, mode_t mode) {
  if (auto err = RefuseNul("mkdir", path); !err.ok()) return err;
  win::OwnerOnly owner;
  SECURITY_ATTRIBUTES* sa = nullptr;
  if (win::OwnerOnlyMode(mode)) {
    if (Error err = owner.Init(); !err.ok()) return err;
    sa = owner.get();
  }
  if (!::CreateDirectoryW(win::Widen(path).c_str(), sa))
    return win::PathError("mkdir", path, ::GetLastError());
  return Error();
}

}  // namespace vantrel::sys
