#pragma once

// The few host facts whose source differs per platform (host_posix.cpp,
// host_windows.cpp).

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vantrel::sys {

// The host's name, or empty when it cannot be read.
std::string HostName();

// The platform's null device: "/dev/null", or "NUL" on Windows. It always
// exists, reads as empty and swallows writes.
const char* NullDevice();

// Whether `path` exists and can be examined, following links, as stat(2)
// tells: the error is "stat <path>: <reason>". Devices count, the null
// device included (the C runtime's stat refuses those on Windows).
base::Error Examine(const std::string& path);

// Writes everything cached for the file system holding `dir` to disk.
// Windows has no such call for an unprivileged process: there it does
// nothing, and files that must be durable are synced one by one.
base::Error SyncFileSystem(const std::string& dir);

// This process's id.
int64_t ProcessId();

// The effective user and group ids (0 on Windows, which has none).
struct UserIds {
  uint32_t uid = 0;
  uint32_t gid = 0;
};
UserIds EffectiveIds();

// The user id owning what stands at `path`, a link not followed; an
// error on Windows, which has none.
base::Result<uint32_t> OwnerOf(const std::string& path);

// The description of signal `sig` ("killed", "terminated"), lower case.
std::string SignalText(int sig);

}  // namespace vantrel::sys
