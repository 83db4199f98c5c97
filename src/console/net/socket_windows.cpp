/*
 * Carries out the socket layer on Winsock, where modes that POSIX sets at creation partly need
 * extra calls. OpenStream and Accept therefore finish a raw socket step by step and close it when
 * a step fails, leaving the reason in the thread's last error for LastError. Init has to succeed
 * before other Winsock calls work. The waker is a UDP socket that sends to itself, since WSAPoll
 * takes sockets only.
 */
#include <algorithm>
#include <climits>
#include <mutex>

#include "base/format.h"
#include "console/net/socket.h"
#include "sys/win/win32.h"

namespace vantrel::console::net {
namespace {

// Sockets are kernel handles that CreateProcess would hand to every child
// started with inheritance (docker, git); a console connection held open
// by a child would outlive the server.
bool NotInherited(SOCKET s) {
  return ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

bool NonBlocking(SOCKET s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

// Winsock lengths are int, so a larger n is cut to INT_MAX. One call may then move less than was
// asked, and the caller must go by the returned count.
int clampLen(size_t n) { return static_cast<int>(std::min<size_t>(n, INT_MAX)); }

}  // namespace

void CloseSocket(Handle h) { ::closesocket(h); }

base::Error Init() {
  static std::once_flag once;
  // Static, so later calls, which skip the lambda, still report the first outcome. Threads that
  // arrive during the first call wait in call_once until rc is written.
  static int rc = 0;
  std::call_once(once, [] {
    WSADATA data;
    rc = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  // WSAStartup returns its error code directly; WSAGetLastError is not usable when startup has
  // failed.
  if (rc != 0) return base::Errorf("WSAStartup: %s", ErrorText(rc));
  return base::Error();
}

int LastError() { return ::WSAGetLastError(); }

std::string ErrorText(int e) { return sys::win::SocketErrorText(e); }

std::string BindErrorText(int e) { return ErrorText(e == WSAEACCES ? WSAEADDRINUSE : e); }

std::string LookupErrorText(int rc) {
  switch (rc) {
    case WSAHOST_NOT_FOUND:
      return "Name or service not known";
    case WSATRY_AGAIN:
      return "Temporary failure in name resolution";
    case WSANO_RECOVERY:
      return "Non-recoverable failure in name resolution";
    case WSANO_DATA:
      return "No address associated with hostname";
    default:
      return ErrorText(rc);
  }
}

bool Interrupted(int e) { return e == WSAEINTR; }

bool WouldBlock(int e) { return e == WSAEWOULDBLOCK; }

bool AcceptTemporary(int e) {
  return e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAECONNRESET || e == WSAECONNABORTED ||
         e == WSAEMFILE || e == WSAENOBUFS;
}

bool OutOfResources(int e) { return e == WSAEMFILE || e == WSAENOBUFS; }

Socket OpenStream(int family) {
  Socket s(::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (s.valid() && !NonBlocking(s.get())) {
    // Closing the socket may overwrite the thread's last error, so the code is saved first and put
    // back for the caller's LastError.
    int e = LastError();
    s.Reset();
    ::WSASetLastError(e);
  }
  return s;
}

Socket Accept(Handle listener) {
  Socket s(::accept(listener, nullptr, nullptr));
  if (!s.valid()) return s;
  if (!NonBlocking(s.get())) {
    int e = LastError();
    s.Reset();
    ::WSASetLastError(e);
    return s;
  }
  // accept has no flag for this, unlike WSASocketW, so the inherit flag is cleared on the finished
  // handle.
  if (!NotInherited(s.get())) {
    // Only this connection is lost; the caller goes on accepting.
    s.Reset();
    ::WSASetLastError(WSAECONNABORTED);
  }
  return s;
}

bool SetOption(Handle h, int level, int name, int value) {
  return ::setsockopt(h, level, name, reinterpret_cast<const char*>(&value), sizeof(value)) == 0;
}

bool SetListenerAddressRules(Handle h) { return SetOption(h, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1); }

std::ptrdiff_t Recv(Handle h, char* buf, size_t n) { return ::recv(h, buf, clampLen(n), 0); }

std::ptrdiff_t Send(Handle h, const char* data, size_t n) { return ::send(h, data, clampLen(n), 0); }

int Poll(pollfd* items, size_t n, int timeoutMs) {
  return ::WSAPoll(items, static_cast<ULONG>(n), timeoutMs);
}

void ShutdownBoth(Handle h) { ::shutdown(h, SD_BOTH); }

Waker::~Waker() {
  if (h_ != kNoSocket) ::closesocket(h_);
}

base::Error Waker::Open() {
  if (auto err = Init(); !err.ok()) return err;
  Socket s(::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!s.valid()) return base::Errorf("wake socket: %s", ErrorText(LastError()));
  // Exclusive, so no other socket can bind the port and send from it.
  if (!SetOption(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1)) {
    // The message is built before s is destroyed, so closing the socket cannot change the error it
    // reports.
    return base::Errorf("wake socket: setsockopt: %s", ErrorText(LastError()));
  }
  // sin_port stays 0, so bind picks a free port. getsockname then writes that port into sa, and
  // connect aims the socket at its own address. The chain below keeps this order and stops at the
  // first failure.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof(sa);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      ::connect(s.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0 || !NonBlocking(s.get())) {
    return base::Errorf("wake socket: %s", ErrorText(LastError()));
  }
  // Ownership passes to the Waker only after all steps succeed; on an earlier return s closes the
  // socket.
  h_ = s.Release();
  return base::Error();
}

void Waker::Wake() {
  // One datagram that nobody reads keeps the socket readable.
  ::send(h_, "w", 1, 0);
}

}  // namespace vantrel::console::net
