#pragma once

// The records of image presets: an effective preset as image resolution and
// the console see it, and an operator's change to one preset name.

#include <map>
#include <string>
#include <vector>

namespace vantrel::images {

// One effective image preset.
struct Preset {
  std::string Name{};     // the alias a job names, e.g. "vantrel/node" or "team/tools"
  std::string From{};     // base image (first FROM), or the fixed image of a fixed-image preset
  std::string Runtime{};  // label such as "Node.js 22"; the base image when the Dockerfile has none
  std::vector<std::string> Tools{};  // packages the Dockerfile installs, in order
  std::string Dockerfile{};          // complete Dockerfile bytes to build; empty for a fixed image
  std::string Direct{};              // fixed image reference; empty for a preset that is built

  bool operator==(const Preset&) const = default;
};

// An operator's change for one preset name. At most one shape is valid:
// Image alone, Dockerfile with or without From, or From alone on a
// built-in preset (see ValidateOverride).
struct Override {
  std::string Image{};       // a fixed image used as is
  std::string Dockerfile{};  // path of a Dockerfile on disk (not its text)
  std::string From{};        // base image replacing the first FROM line

  bool operator==(const Override&) const = default;
};

// Overrides keyed by preset name.
using OverrideMap = std::map<std::string, Override>;

}  // namespace vantrel::images
