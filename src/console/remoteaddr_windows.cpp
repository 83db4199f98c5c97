// See listen_windows.cpp: there are no console connections on Windows
// builds, so there is never a peer to name.

#include "console/httpwire.h"

namespace vantrel::console {

RemoteAddr remoteAddr(int) { return RemoteAddr{}; }

}  // namespace vantrel::console
