#pragma once

// Checks on an operator's preset override and applying one to a preset.
// The error texts are fixed Dutch messages that reach the operator as an
// argument of a console message or in a job log.

#include <string>
#include <string_view>

#include "base/error.h"
#include "images/preset.h"

namespace vantrel::images {

// Whether the preset being overridden is one of the built-in presets.
enum class BuiltinName { no, yes };

// The alias rule for preset names: lower-case segments joined by "/", at
// least one "/" (e.g. "team/tools").
bool ValidAlias(std::string_view name);

// True when `ref` is an acceptable image reference: not empty, no white
// space around it, no space or tab in it.
bool validRef(std::string_view ref);

// Checks an override for preset `name`. The first failing check gives its
// message, in this order: alias rule, image together with dockerfile or
// from, none given, from alone on a non-built-in name, invalid image,
// invalid from, dockerfile path that cannot be examined (the file-system
// error is wrapped). ok() when the override is acceptable.
base::Error ValidateOverride(std::string_view name, std::string_view image, const std::string& dockerfilePath,
                             std::string_view from, BuiltinName builtin);

// The preset that `ov` makes of `basePreset` (a built-in preset, or for a new
// alias a preset with only its name set). Reads the override's Dockerfile
// file when it names one; that file may be replaced concurrently as a whole.
// Fails with the override check's error, "ci.presets <name>: geen
// dockerfile", or the read or parse error wrapped as "ci.presets <name>: ...".
base::Result<Preset> apply(const Override& ov, const Preset& basePreset);

}  // namespace vantrel::images
