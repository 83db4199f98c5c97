// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <vector>

#include "base/scope_exit.h"
#include "sys/win/win32.h"

namespace vantrel::sys::win {

using base::Error;

OwnerOnly::~OwnerOnly() {
  // The system allocated sd_ with LocalAlloc, so LocalFree is its match; it is still null if Init
  // never got that far.
  if (sd_ != nullptr) ::LocalFree(sd_);
}

Error OwnerOnly::Init() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return SysError("owner-only access: open process token", ::GetLastError());
  }
  UniqueHandle owned(token);
  // The first call has no buffer and fails on purpose, giving only the size the second call needs.
  // The SID is a pointer into buf, so buf must live until the SID is converted to text.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> buf(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    return SysError("owner-only access: read token user", ::GetLastError());
  }
  wchar_t* sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) {
    return SysError("owner-only access: user SID", ::GetLastError());
  }
  base::ScopeExit free_sid([sid] { ::LocalFree(sid); });
  // D:P = protected DACL; (A;OICI;FA;;;sid) = full access for the user,
  // inherited by what a directory holds.
  const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr)) {
    return SysError("owner-only access: security descriptor", ::GetLastError());
  }
  sa_.nLength = sizeof sa_;
  // sa_ only points at sd_, so what get() returns is good only while this object lives.
  sa_.lpSecurityDescriptor = sd_;
  sa_.bInheritHandle = FALSE;
  return Error();
}

}  // namespace vantrel::sys::win
