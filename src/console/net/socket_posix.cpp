/*
 * Wraps the socket calls of Linux behind the portable functions of socket.h. Failures come back
 * through the calls' own return values and errno, so LastError has to be read before another call
 * can change errno, and the predicates then sort the number. OpenStream and Accept hand out
 * non-blocking sockets, which is why Recv and Send can end in WouldBlock and Poll does the
 * waiting.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/format.h"
#include "console/net/socket.h"
#include "sys/errtext.h"

namespace vantrel::console::net {

void CloseSocket(Handle h) { ::close(h); }

base::Error Init() { return base::Error(); }

int LastError() { return errno; }

std::string ErrorText(int e) { return sys::ErrnoText(e); }

std::string BindErrorText(int e) { return ErrorText(e); }

std::string LookupErrorText(int rc) { return ::gai_strerror(rc); }

bool Interrupted(int e) { return e == EINTR; }

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

bool AcceptTemporary(int e) {
  return e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED || e == EPROTO || e == EMFILE ||
         e == ENFILE || e == ENOBUFS || e == ENOMEM || e == EPERM;
}

bool OutOfResources(int e) { return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM; }

// Both flags are set in the same call that creates the socket, so a child started by another
// thread cannot inherit it in between.
Socket OpenStream(int family) {
  return Socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

Socket Accept(Handle listener) {
  return Socket(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

bool SetOption(Handle h, int level, int name, int value) {
  return ::setsockopt(h, level, name, &value, sizeof(value)) == 0;
}

bool SetListenerAddressRules(Handle h) { return SetOption(h, SOL_SOCKET, SO_REUSEADDR, 1); }

std::ptrdiff_t Recv(Handle h, char* buf, size_t n) { return ::recv(h, buf, n, 0); }

// MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that could end the
// process.
std::ptrdiff_t Send(Handle h, const char* data, size_t n) { return ::send(h, data, n, MSG_NOSIGNAL); }

int Poll(pollfd* items, size_t n, int timeoutMs) { return ::poll(items, static_cast<nfds_t>(n), timeoutMs); }

void ShutdownBoth(Handle h) { ::shutdown(h, SHUT_RDWR); }

Waker::~Waker() {
  if (h_ != kNoSocket) ::close(h_);
}

base::Error Waker::Open() {
  h_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (h_ < 0) return base::Errorf("eventfd: %s", sys::ErrnoText(errno));
  return base::Error();
}

void Waker::Wake() {
  uint64_t one = 1;
  ssize_t n = ::write(h_, &one, sizeof(one));
  (void)n;  // an eventfd write of 1 cannot fail short of overflow
}

}  // namespace vantrel::console::net
