#pragma once

// The environment a child starts with. Built once for every system from
// two primitives that each system defines (process_path_posix.cpp,
// process_path_windows.cpp): where an entry's name ends, and whether two
// names are the same variable. Internal to sys.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/process.h"

namespace vantrel::sys::internal {

// The name of a NAME=VALUE entry (the whole entry when it has no "=").
// POSIX: the text before the first "="; Windows: before the first "="
// after the first character, since names such as "=C:" begin with one.
std::string_view EnvName(std::string_view entry);

// Whether two names are one variable: byte for byte on POSIX; on Windows
// regardless of case, where "Path" is PATH.
bool SameEnvName(std::string_view a, std::string_view b);

// `parent` with each entry of `overrides`, in order, laid over it: it
// replaces the first entry of the same name in place, or is appended when
// there is none. Names compare as SameEnvName says.
std::vector<std::string> MergeEnv(std::vector<std::string> parent, const std::vector<std::string>& overrides);

// The child's environment: cmd.env exactly, or with cmd.inherit_env the
// runner's own (Environ()) with cmd.env laid over it.
std::vector<std::string> ChildEnv(const Command& cmd);

// The value of the last PATH entry of `env` (named as SameEnvName
// compares), or nothing when it has none. An entry "PATH" without "=" is
// not one.
std::optional<std::string_view> PathOf(const std::vector<std::string>& env);

}  // namespace vantrel::sys::internal
