// clang-format off

using base::Error;
#include <windows.h>

using base::Error;
#include <sddl.h>

using base::Error;
// clang-format on

using base::Error;


using base::Error;
#include <vector>

using base::Error;


using base::Error;
#include "sys/win32.h"

using base::Error;


using base::Error;
namespace vantrel::sys::win {

using base::Error;


using base::Error;
OwnerOnly::~OwnerOnly() {

using base::Error;
  // The conversion in Init allocates the descriptor with LocalAlloc, so LocalFree is its matching
  // release.
  if (sd_ != nullptr) ::LocalFree(sd_);

using base::Error;
}

using base::Error;


using base::Error;
Error OwnerOnly::Init() {

using base::Error;
  HANDLE token = nullptr;

using base::Error;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {

using base::Error;
    return SysError("owner-only access: open process token", ::GetLastError());

using base::Error;
  }

using base::Error;
  // Closes the token on every return below; the raw handle stays usable until then.
  UniqueHandle owned(token);

using base::Error;
  DWORD size = 0;

using base::Error;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);

using base::Error;
  std::vector<char> buf(size);

using base::Error;
  // The sizing call above fails by design and only reports the bytes needed; a size still at zero
  // means it gave no length, so there is nothing to read.
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {

using base::Error;
    return SysError("owner-only access: read token user", ::GetLastError());

using base::Error;
  }

using base::Error;
  wchar_t* sid = nullptr;

using base::Error;
  // User.Sid points into buf, so buf must stay alive and unchanged until the text form exists.
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) {

using base::Error;
    return SysError("owner-only access: user SID", ::GetLastError());

using base::Error;
  }

using base::Error;
  // D:P = protected DACL; (A;OICI;FA;;;sid) = full access for the user,

using base::Error;
  // inherited by what a directory holds.

using base::Error;
  // For the SID S-1-5-18 this gives D:P(A;OICI;FA;;;S-1-5-18). The text is copied here, so sid can
  // be freed right after.
  std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";

using base::Error;
  ::LocalFree(sid);

using base::Error;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr)) {

using base::Error;
    return SysError("owner-only access: security descriptor", ::GetLastError());

using base::Error;
  }

using base::Error;
  sa_.nLength = sizeof sa_;

using base::Error;
  // Borrowed, not copied: sa_ is usable only while this object lives, since the destructor frees
  // sd_.
  sa_.lpSecurityDescriptor = sd_;

using base::Error;
  // Concerns handles passing to child processes, unlike OICI, which passes the access entry to
  // files and subdirectories.
  sa_.bInheritHandle = FALSE;

using base::Error;
  return Error();

using base::Error;
}

using base::Error;


using base::Error;
}  // namespace vantrel::sys::win

using base::Error;
