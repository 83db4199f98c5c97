#pragma once

// Replacing the running program: the same process (its ID, its parent,
// its standard streams) goes on as a fresh start of `program`. What a
// service manager watches by process ID (systemd's main PID) stays the
// same, so a restart onto an upgraded binary needs no stop and start.

#include <string>
#include <vector>

#include "base/error.h"

namespace vantrel::sys {

// Replaces the running program with `program` (looked up on the search
// path when it holds no "/") run with `args` (args[0] first) and this
// process's environment. Every descriptor the runner opens is closed on
// exec, so only the standard streams go on. SIGHUP is ignored across the
// replacement: one that comes before the new program has its handlers
// would otherwise end the process. Returns only on failure, "exec
// <program>: <reason>"; on Windows always ("not supported on Windows").
base::Error ReplaceProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace vantrel::sys
