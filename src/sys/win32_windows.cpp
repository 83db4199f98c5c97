// Winsock first: it must come before windows.h.

using base::Error;
using base::Format;
#include <winsock2.h>

using base::Error;
using base::Format;


using base::Error;
using base::Format;
#include <cerrno>

using base::Error;
using base::Format;


using base::Error;
using base::Format;
#include "base/format.h"

using base::Error;
using base::Format;
#include "sys/fs.h"

using base::Error;
using base::Format;
#include "sys/win32.h"

using base::Error;
using base::Format;


using base::Error;
using base::Format;
namespace vantrel::sys::win {

using base::Error;
using base::Format;


using base::Error;
using base::Format;
// Converts in two passes: the first call has no output buffer and returns the number of UTF-16
// units, the second fills a string of that size. The input length is passed explicitly, so the
// view needs no terminating null and n counts none. The two UTF-8 bytes of "é" give n = 1, while a
// four-byte character gives n = 2, a surrogate pair.
std::wstring Widen(std::string_view s) {

using base::Error;
using base::Format;
  // MultiByteToWideChar treats a length of 0 as an error, so empty input is answered before the
  // call.
  if (s.empty()) return std::wstring();

using base::Error;
using base::Format;
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);

using base::Error;
using base::Format;
  std::wstring out(static_cast<size_t>(n), L'\0');

using base::Error;
using base::Format;
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);

using base::Error;
using base::Format;
  return out;

using base::Error;
using base::Format;
}

using base::Error;
using base::Format;


using base::Error;
using base::Format;
// The reverse of Widen, with the same two passes. The byte count has to be asked for because it
// depends on the characters: "A" takes one byte, "é" two and "€" three, though each is a single
// UTF-16 unit.
std::string Narrow(std::wstring_view s) {

using base::Error;
using base::Format;
  if (s.empty()) return std::string();

using base::Error;
using base::Format;
  int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);

using base::Error;
using base::Format;
  std::string out(static_cast<size_t>(n), '\0');

using base::Error;
using base::Format;
  ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);

using base::Error;
using base::Format;
  return out;

using base::Error;
using base::Format;
}

using base::Error;
using base::Format;


using base::Error;
using base::Format;
// Folds Windows codes into errno values so that callers can test one set of values on every
// platform. Codes without a case end up as EIO, so a caller that must tell a new code apart needs
// a case here.
int ErrnoOf(DWORD code) {

using base::Error;
using base::Format;
  switch (code) {

using base::Error;
using base::Format;
    // A missing drive or network path counts as not found just like a missing file, so a test for
    // ENOENT covers all five codes.
    case ERROR_FILE_NOT_FOUND:

using base::Error;
using base::Format;
    case ERROR_PATH_NOT_FOUND:

using base::Error;
using base::Format;
    case ERROR_INVALID_DRIVE:

using base::Error;
using base::Format;
    case ERROR_BAD_NETPATH:

using base::Error;
using base::Format;
    case ERROR_BAD_PATHNAME:

using base::Error;
using base::Format;
      return ENOENT;

using base::Error;
using base::Format;
    case ERROR_ACCESS_DENIED:

using base::Error;
using base::Format;
    // A file that another process holds open gives this code. As EACCES it can no longer be told
    // from a real permission refusal, which is why MoveReplacing looks at the Windows code itself.
    case ERROR_SHARING_VIOLATION:

using base::Error;
using base::Format;
    case ERROR_LOCK_VIOLATION:

using base::Error;
using base::Format;
    case ERROR_PRIVILEGE_NOT_HELD:

using base::Error;
using base::Format;
      return EACCES;

using base::Error;
using base::Format;
    case ERROR_FILE_EXISTS:

using base::Error;
using base::Format;
    case ERROR_ALREADY_EXISTS:

using base::Error;
using base::Format;
      return EEXIST;

using base::Error;
using base::Format;
    case ERROR_DIRECTORY:

using base::Error;
using base::Format;
      return ENOTDIR;

using base::Error;
using base::Format;
    case ERROR_DIR_NOT_EMPTY:

using base::Error;
using base::Format;
      return ENOTEMPTY;

using base::Error;
using base::Format;
    case ERROR_DISK_FULL:

using base::Error;
using base::Format;
    case ERROR_HANDLE_DISK_FULL:

using base::Error;
using base::Format;
      return ENOSPC;

using base::Error;
using base::Format;
    case ERROR_INVALID_NAME:

using base::Error;
using base::Format;
    case ERROR_INVALID_PARAMETER:

using base::Error;
using base::Format;
      return EINVAL;

using base::Error;
using base::Format;
    case ERROR_NOT_ENOUGH_MEMORY:

using base::Error;
using base::Format;
    case ERROR_OUTOFMEMORY:

using base::Error;
using base::Format;
      return ENOMEM;

using base::Error;
using base::Format;
    case ERROR_BROKEN_PIPE:

using base::Error;
using base::Format;
    // Windows reports this when the other end of a pipe is closing, so it joins the broken pipe
    // case.
    case ERROR_NO_DATA:

using base::Error;
using base::Format;
      return EPIPE;

using base::Error;
using base::Format;
    case ERROR_BAD_EXE_FORMAT:

using base::Error;
using base::Format;
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:

using base::Error;
using base::Format;
    case ERROR_INVALID_EXE_SIGNATURE:

using base::Error;
using base::Format;
      return ENOEXEC;

using base::Error;
using base::Format;
    case ERROR_CANT_RESOLVE_FILENAME:

using base::Error;
using base::Format;
    case ERROR_CANT_ACCESS_FILE:

using base::Error;
using base::Format;
      return ELOOP;

using base::Error;
using base::Format;
    default:

using base::Error;
using base::Format;
      return EIO;

using base::Error;
using base::Format;
  }

using base::Error;
using base::Format;
}

using base::Error;
using base::Format;


using base::Error;
using base::Format;
// Goes through ErrnoOf so that the error carries the errno value; ERROR_PATH_NOT_FOUND, for
// example, is reported as ENOENT.
Error PathError(std::string_view op, std::string_view path, DWORD code) { return OsError(op, path, ErrnoOf(code)); }

using base::Error;
using base::Format;


using base::Error;
using base::Format;
// Tries the move until it succeeds, fails for a reason that waiting cannot cure, or runs out of
// attempts. The calling thread sleeps between attempts, so a call can block for about a second.
DWORD MoveReplacing(const std::wstring& from, const std::wstring& to) {

using base::Error;
using base::Format;
  for (int attempt = 0;; ++attempt) {

using base::Error;
using base::Format;
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;

using base::Error;
using base::Format;
    // Must be read straight after the failed move, since the attribute query below can replace the
    // last error.
    const DWORD code = ::GetLastError();

using base::Error;
using base::Format;
    // Queried afresh on each failure. If the target does not exist, the query fails and dir stays
    // false, leaving the decision to the error code.
    const DWORD attrs = ::GetFileAttributesW(to.c_str());

using base::Error;
using base::Format;
    const bool dir = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;

using base::Error;
using base::Format;
    // Only the two codes that a reader with the file open can cause are retried. A directory as
    // the target also yields access denied, but permanently, so it is excluded. Attempts 0 to 99
    // each end in a 10 ms sleep, and attempt 100 returns its code.
    if (dir || (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt >= 100) return code;

using base::Error;
using base::Format;
    ::Sleep(10);

using base::Error;
using base::Format;
  }

using base::Error;
using base::Format;
}

using base::Error;
using base::Format;


using base::Error;
using base::Format;
// Falls back to the bare number when the system has no text for the code, so 99999 would read
// "error 99999" if it is unknown.
std::string SystemMessage(DWORD code) {

using base::Error;
using base::Format;
  // Stays null when FormatMessageW fails, which the check before LocalFree relies on.
  wchar_t* buf = nullptr;

using base::Error;
using base::Format;
  // ALLOCATE_BUFFER changes the meaning of the buffer argument: it takes the address of the
  // pointer, cast to the type in the signature. IGNORE_INSERTS is needed because no insert
  // arguments are supplied for messages that contain %1.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |

using base::Error;
using base::Format;
                                 FORMAT_MESSAGE_IGNORE_INSERTS,

using base::Error;
using base::Format;
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);

using base::Error;
using base::Format;
  // Narrow copies the text into its own string, so buf can be freed right after; n excludes the
  // terminating null.
  std::string text = n > 0 ? Narrow(std::wstring_view(buf, n)) : Format("error %d", static_cast<int>(code));

using base::Error;
using base::Format;
  if (buf != nullptr) ::LocalFree(buf);

using base::Error;
using base::Format;
  // Strips from the end one character at a time, so mixed endings such as ".\r\n" or ". " go
  // completely; periods inside the text stay.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {

using base::Error;
using base::Format;
    text.pop_back();

using base::Error;
using base::Format;
  }

using base::Error;
using base::Format;
  return text;

using base::Error;
using base::Format;
}

using base::Error;
using base::Format;


using base::Error;
using base::Format;
// Keeps the system's own wording, unlike PathError. Code 5 with op "open" gives "open: access is
// denied" on an English system.
Error SysError(std::string_view op, DWORD code) {

using base::Error;
using base::Format;
  std::string text = SystemMessage(code);

using base::Error;
using base::Format;
  // The range check restricts the change to ASCII capitals, so a message in another language that
  // starts with a multi-byte letter is left intact.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');

using base::Error;
using base::Format;
  return Error(Format("%s: %s", op, text));

using base::Error;
using base::Format;
}

using base::Error;
using base::Format;


using base::Error;
using base::Format;
// Fixed English text is returned for the listed codes, whatever the system's language.
std::string SocketErrorText(int code) {

using base::Error;
using base::Format;
  switch (code) {

using base::Error;
using base::Format;
    case WSAEADDRINUSE: return "Address already in use";

using base::Error;
using base::Format;
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address";

using base::Error;
using base::Format;
    case WSAEACCES: return "Permission denied";

using base::Error;
using base::Format;
    case WSAEAFNOSUPPORT: return "Address family not supported by protocol";

using base::Error;
using base::Format;
    case WSAEINVAL: return "Invalid argument";

using base::Error;
using base::Format;
    case WSAEMFILE: return "Too many open files";

using base::Error;
using base::Format;
    case WSAENOBUFS: return "No buffer space available";

using base::Error;
using base::Format;
    case WSAECONNREFUSED: return "Connection refused";

using base::Error;
using base::Format;
    case WSAECONNRESET: return "Connection reset by peer";

using base::Error;
using base::Format;
    case WSAECONNABORTED: return "Software caused connection abort";

using base::Error;
using base::Format;
    case WSAETIMEDOUT: return "Connection timed out";

using base::Error;
using base::Format;
    case WSAEHOSTUNREACH: return "No route to host";

using base::Error;
using base::Format;
    case WSAENETUNREACH: return "Network is unreachable";

using base::Error;
using base::Format;
    case WSAENOTSOCK: return "Socket operation on non-socket";

using base::Error;
using base::Format;
    case WSAEINTR: return "Interrupted system call";

using base::Error;
using base::Format;
    case WSAEWOULDBLOCK: return "Resource temporarily unavailable";

using base::Error;
using base::Format;
    case WSAENETDOWN: return "Network is down";

using base::Error;
using base::Format;
    // Winsock codes are part of the system's message table, so SystemMessage can look up the
    // others; its first letter keeps its case here.
    default: return SystemMessage(static_cast<DWORD>(code));

using base::Error;
using base::Format;
  }

using base::Error;
using base::Format;
}

using base::Error;
using base::Format;


using base::Error;
using base::Format;
}  // namespace vantrel::sys::win

using base::Error;
using base::Format;
