/*
 * Fixed system-wide locations for non-Windows builds; on Windows this compiles to nothing.
 */
#if !defined(_WIN32)

#include "apppaths/apppaths.h"

namespace vantrel::apppaths {

std::string ConfigFile() { return "/etc/vantrel-runner/config.yml"; }

std::string DataDir() { return "/var/lib/vantrel-runner"; }

bool SystemService() { return true; }

}  // namespace vantrel::apppaths

#endif
