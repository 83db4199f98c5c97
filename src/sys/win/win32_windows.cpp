// Winsock first: it must come before windows.h.
#include <winsock2.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "base/format.h"
#include "base/scope_exit.h"
#include "base/strings.h"
#include "sys/fs.h"
#include "sys/win/win32.h"

namespace vantrel::sys::win {

using base::Error;
using base::Format;

// Runs the conversion twice: once without an output buffer to learn the length, then into a string
// of exactly that size. Passing the input length means the view needs no terminating null.
std::wstring Widen(std::string_view s) {
  // The API rejects a length of 0, so empty input must return early.
  if (s.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Mirrors Widen, sizing first and filling second; one UTF-16 unit can need up to three bytes, so
// the length cannot be taken from the input.
std::string Narrow(std::wstring_view s) {
  if (s.empty()) return std::string();
  int n =
      ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Several Windows codes share one errno value, so the mapping cannot be reversed and finer detail
// is lost.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_INVALID_EXE_SIGNATURE:
      return ENOEXEC;
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_CANT_ACCESS_FILE:
      return ELOOP;
    default:
      return EIO;
  }
}

// The reason in the message comes from the errno value, not from the Windows text as in SysError.
Error PathError(std::string_view op, std::string_view path, DWORD code) {
  return OsError(op, path, ErrnoOf(code));
}

namespace {

// FILE_RENAME_INFO as Windows 10 1607 lays it out for FileRenameInfoEx
// (Flags where older headers have ReplaceIfExists), spelt out here so
// that the layout does not hang on which SDK version the headers assume.
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD file_name_length;  // bytes
  WCHAR file_name[1];
};
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames with POSIX semantics: the old file's name goes at once, and
// handles that readers hold on it (all opened sharing deletion) keep
// reading the old content. Returns 0, ERROR_NOT_SUPPORTED where the
// system or file system lacks it (before Windows 10 1607, FAT, wine),
// or the error code of the rename itself.
DWORD renamePosix(const std::wstring& from, const std::wstring& to) {
  UniqueHandle h(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return ::GetLastError();
  const size_t name_bytes = to.size() * sizeof(wchar_t);
  std::string buf(offsetof(RenameInfoEx, file_name) + name_bytes + sizeof(wchar_t), '\0');
  auto* info = reinterpret_cast<RenameInfoEx*>(buf.data());
  info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->file_name_length = static_cast<DWORD>(name_bytes);
  std::memcpy(info->file_name, to.data(), name_bytes);
  if (::SetFileInformationByHandle(h.get(), kFileRenameInfoEx, info, static_cast<DWORD>(buf.size())))
    return 0;
  const DWORD code = ::GetLastError();
  switch (code) {
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ERROR_NOT_SUPPORTED;
    default:
      return code;
  }
}

bool isDirectory(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

DWORD MoveReplacing(const std::wstring& from, const std::wstring& to) {
  const DWORD posix = renamePosix(from, to);
  if (posix == 0) return 0;
  // Anything but a missing feature is the rename's own answer, as it
  // would be from MoveFileEx (a directory at `to`, a missing `from`).
  if (posix != ERROR_NOT_SUPPORTED && posix != ERROR_ACCESS_DENIED && posix != ERROR_SHARING_VIOLATION)
    return posix;
  // Without POSIX semantics a file that anyone has open cannot be
  // replaced, whatever it shares; readers hold it for one copy at a time,
  // so the move is tried again in the gaps between their opens, for a
  // bounded time. A short sleep keeps the tries frequent: a reader that
  // reopens at once leaves gaps of microseconds.
  const ULONGLONG give_up = ::GetTickCount64() + kReplaceRetryMillis;
  for (;;) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    const DWORD code = ::GetLastError();
    if (isDirectory(to) || (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) ||
        ::GetTickCount64() >= give_up)
      return code;
    ::Sleep(1);
  }
}

std::string SystemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  base::ScopeExit free_buf([buf] {
    if (buf != nullptr) ::LocalFree(buf);
  });
  std::string text = n > 0 ? Narrow(std::wstring_view(buf, n)) : Format("error %d", static_cast<int>(code));
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

Error SysError(std::string_view op, DWORD code) {
  return Error(Format("%s: %s", op, base::LowerFirstLetter(SystemMessage(code))));
}

// Takes the code as an argument rather than reading the last error, so the caller must fetch it
// before making other calls.
std::string SocketErrorText(int code) {
  switch (code) {
    case WSAEADDRINUSE:
      return "Address already in use";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    case WSAEACCES:
      return "Permission denied";
    case WSAEAFNOSUPPORT:
      return "Address family not supported by protocol";
    case WSAEINVAL:
      return "Invalid argument";
    case WSAEMFILE:
      return "Too many open files";
    case WSAENOBUFS:
      return "No buffer space available";
    case WSAECONNREFUSED:
      return "Connection refused";
    case WSAECONNRESET:
      return "Connection reset by peer";
    case WSAECONNABORTED:
      return "Software caused connection abort";
    case WSAETIMEDOUT:
      return "Connection timed out";
    case WSAEHOSTUNREACH:
      return "No route to host";
    case WSAENETUNREACH:
      return "Network is unreachable";
    case WSAENOTSOCK:
      return "Socket operation on non-socket";
    case WSAEINTR:
      return "Interrupted system call";
    case WSAEWOULDBLOCK:
      return "Resource temporarily unavailable";
    case WSAENETDOWN:
      return "Network is down";
    default:
      return SystemMessage(static_cast<DWORD>(code));
  }
}

}  // namespace vantrel::sys::win
