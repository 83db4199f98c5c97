#pragma once

// What filelock.cpp shares with the per-system files.

#include <string>

#include "base/error.h"

namespace vantrel::sys::filelock_internal {

// "lock <path>: held by another process", marked for IsLockHeld.
base::Error heldError(const std::string& path);

}  // namespace vantrel::sys::filelock_internal
