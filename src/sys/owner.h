#pragma once

// Who owns a path and who may use it, in the terms an operator fixes it
// with (chown, chmod): for messages that tell why the runner cannot use a
// directory. One implementation per system (owner_posix.cpp,
// owner_windows.cpp, where none of it exists).

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vantrel::sys {

struct Ownership {
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t mode = 0;  // the permission bits (07777)
};

// The owner, group and permission bits of what `path` names, a link
// followed (a data directory may be a link the operator made); "stat
// <path>: <reason>" otherwise, and always on Windows.
base::Result<Ownership> OwnershipOf(const std::string& path);

// The account name of user `uid` ("root"), or empty when the system knows
// none (and on Windows).
std::string UserName(uint32_t uid);

}  // namespace vantrel::sys
