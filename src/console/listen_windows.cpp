// The web console does not serve on Windows builds yet: its HTTP server
// is written against POSIX sockets, poll and eventfd
// (httpserver_posix.cpp). Asking for a listener says so, and `run` goes
// on without the console, as it does when the address is taken.

#include "base/format.h"
#include "console/listen.h"

namespace vantrel::console {

base::Result<Listener> listenTCP(std::string_view address) {
  return base::Errorf("listen tcp %s: the web console is not available on Windows builds", address);
}

}  // namespace vantrel::console
