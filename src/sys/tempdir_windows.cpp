/*
 * Creates the directory under a random name, trying another when that one is taken, and stores the
 * path only after success.
 */
#include <windows.h>

#include "base/format.h"
#include "sys/crypto.h"
#include "sys/tempdir.h"
#include "sys/win/win32.h"

namespace vantrel::sys {

using base::Error;
using base::Format;

// "<temp>\<prefix><12 random hex digits>", created exclusively and
// readable by the current user only (the counterpart of mkdtemp's 0700).
Error TempDir::Create(std::string_view prefix) {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  // A result above MAX_PATH is the size needed, with no path in buf, so the current directory is
  // used instead.
  std::string tmp = n > 0 && n <= MAX_PATH ? win::Narrow(std::wstring_view(buf, n)) : std::string(".\\");
  win::OwnerOnly owner;
  if (Error err = owner.Init(); !err.ok()) return err;
  for (int attempt = 0;; ++attempt) {
    unsigned char bytes[6];
    if (Error err = RandomBytes(bytes, sizeof bytes); !err.ok()) return err;
    std::string path = tmp + std::string(prefix);
    for (unsigned char b : bytes) path += Format("%02x", static_cast<int>(b));
    if (::CreateDirectoryW(win::Widen(path).c_str(), owner.get())) {
      path_ = std::move(path);
      return Error();
    }
    DWORD err = ::GetLastError();
    // Only a name collision is retried, with fresh random bytes; any other error, or the 101st
    // collision, ends the loop.
    if (err != ERROR_ALREADY_EXISTS || attempt >= 100) return win::PathError("mkdtemp", path, err);
  }
}

}  // namespace vantrel::sys
