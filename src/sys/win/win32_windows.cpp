// Winsock first: it must come before windows.h.
#include <winsock2.h>

#include <cerrno>

#include "base/format.h"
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

// Makes up to 101 attempts with 100 pauses of 10 ms between them, which gives the second of
// waiting.
DWORD MoveReplacing(const std::wstring& from, const std::wstring& to) {
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    // Saved before GetFileAttributesW, which can overwrite the thread's last error.
    const DWORD code = ::GetLastError();
    const DWORD attrs = ::GetFileAttributesW(to.c_str());
    const bool dir = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Replacing a directory is refused with the same access error as a busy file, but waiting does
    // not help, so it returns at once.
    if (dir || (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt >= 100)
      return code;
    ::Sleep(10);
  }
}

std::string SystemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
  // cast. IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are
  // passed.
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n > 0 ? Narrow(std::wstring_view(buf, n)) : Format("error %d", static_cast<int>(code));
  if (buf != nullptr) ::LocalFree(buf);
  // System messages usually end in a period and a line break: "Access is denied.\r\n" becomes
  // "Access is denied".
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

Error SysError(std::string_view op, DWORD code) {
  std::string text = SystemMessage(code);
  // Lowers the first letter because the text follows "op: "; only ASCII capitals change.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return Error(Format("%s: %s", op, text));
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
