#pragma once

// Changes to this process's own environment, which children inherit
// (Command::inherit_env) and the C runtime reads (TZ, TMPDIR). Reading
// stays std::getenv. Not safe while another thread reads or changes the
// environment: for start-up and tests. One implementation per system
// (env_posix.cpp, env_windows.cpp).

#include <string>

#include "base/error.h"

namespace vantrel::sys {

// Sets `name` to `value`, replacing any value it had. Fails with
// "setenv <name>: invalid argument" when the name is empty or holds "=",
// or either text holds a NUL byte (the value is never shown). On Windows
// an empty value removes the variable: its C runtime keeps no empty ones.
base::Error SetEnv(const std::string& name, const std::string& value);

// Removes `name`; a name that is not set is no error. Fails as SetEnv
// does ("unsetenv <name>: invalid argument").
base::Error UnsetEnv(const std::string& name);

}  // namespace vantrel::sys
