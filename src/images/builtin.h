#pragma once

// The seven built-in image presets, defined by Dockerfiles compiled into
// the program (dockerfiles/<short name>/Dockerfile). Safe from any thread.

#include <array>
#include <string_view>
#include <vector>

#include "images/preset.h"

namespace vantrel::images {

// Short names of the built-in presets, in their fixed listing order. The
// preset names are "vantrel/" followed by these.
inline constexpr std::array<std::string_view, 7> kBuiltinShortNames = {"base", "node", "python", "go",
                                                                       "rust", "java", "dotnet"};

// Prefix of every built-in preset name.
inline constexpr std::string_view kBuiltinPrefix = "vantrel/";

// True when `name` is exactly the name of a built-in preset
// ("vantrel/node"; letter case counts).
bool IsBuiltinName(std::string_view name);

// The built-in presets in their fixed order, each read from its stored
// Dockerfile. A preset whose Dockerfile is missing or cannot be parsed is
// left out without a message (the stored ones all parse).
std::vector<Preset> Builtin();

}  // namespace vantrel::images
