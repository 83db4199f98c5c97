#pragma once

// Small Windows helpers shared by the *_windows.cpp files: UTF-8 to
// UTF-16 and back (the program keeps UTF-8 everywhere, Windows' wide
// API takes UTF-16), owned handles, and Windows error codes turned into
// the same error values the POSIX files produce. Windows builds only.

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace vantrel::sys::win {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring Widen(std::string_view s);
std::string Narrow(std::wstring_view s);

// The errno value closest to a Windows error code (ERROR_FILE_NOT_FOUND
// is ENOENT, ERROR_ACCESS_DENIED is EACCES, ...), EIO for the rest.
int ErrnoOf(DWORD code);

// "<op> <path>: <reason>" like sys::OsError, from a Windows error code;
// IsNotExist holds for a missing file or directory.
base::Error PathError(std::string_view op, std::string_view path, DWORD code);

// "<op>: <the system's message for code>", for calls without a path.
base::Error SysError(std::string_view op, DWORD code);

// Moves `from` over `to`, replacing it, so that a reader sees the old or
// the new file, never neither. With POSIX rename semantics (Windows 10
// 1607 and later on NTFS) readers that have the old file open keep it and
// the move succeeds at once; every open of a file that may be replaced
// therefore shares deletion. Where those semantics are missing, Windows
// refuses to replace a file anyone has open, so the move
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) is tried again in
// the gaps between readers' opens for up to kReplaceRetryMillis. Returns
// 0, or the last error code.
inline constexpr unsigned kReplaceRetryMillis = 10'000;
DWORD MoveReplacing(const std::wstring& from, const std::wstring& to);

// The system's message for a Windows or Winsock error code, without the
// trailing period and line end.
std::string SystemMessage(DWORD code);

// The text of a Winsock error code: the codes that connections and
// listeners meet are worded as POSIX systems word them ("Connection
// refused"), so that messages read alike on both; others as the system
// words them.
std::string SocketErrorText(int code);

// Owns a kernel handle and closes it when it goes out of scope.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr; }
  void Reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }
  // Gives the handle up without closing it.
  HANDLE Release() { return std::exchange(h_, nullptr); }

 private:
  HANDLE h_ = nullptr;
};

// Security attributes for a new file or directory that only the current
// user may open, the Windows counterpart of mode 0600 / 0700: a protected
// DACL (nothing inherited from the folder) granting full access to the
// user's SID alone.
class OwnerOnly {
 public:
  OwnerOnly() = default;
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  ~OwnerOnly();
  // Builds the descriptor; an error when the user's SID cannot be read.
  base::Error Init();
  SECURITY_ATTRIBUTES* get() { return &sa_; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES sa_{};
};

// Whether a POSIX mode asks for a file that only its owner may read.
inline bool OwnerOnlyMode(unsigned mode) { return (mode & 077) == 0; }

}  // namespace vantrel::sys::win
