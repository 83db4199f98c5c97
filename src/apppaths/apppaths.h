#pragma once

// Default locations of the configuration file and the data directory.
// The scheme is chosen when the program is built: Windows builds keep
// everything under the user's local application-data folder, all other
// builds use /etc and /var/lib.

#include <string>

namespace vantrel::apppaths {

// The default configuration file.
std::string ConfigFile();

// The default data directory (settings, console token, workspaces, caches).
std::string DataDir();

// Whether the default locations are the system service's: the package's
// systemd unit runs `vantrel-runner run` with ConfigFile() and may write
// only below DataDir() and the configuration's directory. False on
// Windows, where the runner is started by hand.
bool SystemService();

}  // namespace vantrel::apppaths
