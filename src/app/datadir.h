#pragma once

// The data directory at the start of `run`: the lock that keeps a second
// runner off it, and the check that this one can use the directories its
// jobs need before it takes any job.

#include <string>

#include "base/error.h"
#include "sys/filelock.h"

namespace vantrel::app {

// The lock file in the data directory; its content is the holder's pid.
inline constexpr const char* kLockFileName = "run.lock";

// Takes the data directory `dir` (created 0700 when missing) for this
// process for as long as the returned lock lives, and writes this
// process's id into the lock file. A second runner on the same directory
// would take the first's containers, workspaces and spools for leftovers
// of its own; while another process holds the lock this fails with
// "data directory <dir> is in use by another vantrel-runner (pid <pid>)"
// and the way out, having changed nothing. Other failures name the
// directory, its owner and mode (see checkDataDirs).
base::Result<sys::FileLock> lockDataDir(const std::string& dir);

// Checks that this process can create, write, change the mode of and
// remove files in the work, spool and cache directories of `dir` (each
// created 0700 when missing and made private to the runner's user, as
// jobs need them to be). The first failure is returned as "<name>
// directory <path>: <what failed>; " followed by the owner and mode of the
// path (or of its nearest existing parent), the user this process runs as,
// and the fix.
base::Error checkDataDirs(const std::string& dir);

}  // namespace vantrel::app
