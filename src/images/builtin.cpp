/*
 * Builds the built-in presets by looking up each short name's embedded Dockerfile and letting
 * ParseDockerfile derive the base image, label and tools.
 */
#include "images/builtin.h"

#include <string>

#include "base/embedded.h"
#include "images/dockerfile.h"
#include "images/embedded_dockerfiles.h"

namespace vantrel::images {

bool IsBuiltinName(std::string_view name) {
  // Must precede the substr below, which throws when the name is shorter than the prefix.
  if (!name.starts_with(kBuiltinPrefix)) return false;
  const std::string_view shortName = name.substr(kBuiltinPrefix.size());
  for (std::string_view s : kBuiltinShortNames) {
    if (s == shortName) return true;
  }
  return false;
}

std::vector<Preset> Builtin() {
  std::vector<Preset> out;
  out.reserve(kBuiltinShortNames.size());
  for (std::string_view shortName : kBuiltinShortNames) {
    const std::string file = "dockerfiles/" + std::string(shortName) + "/Dockerfile";
    const base::EmbeddedFile* f = base::FindEmbedded(dockerfiles::EmbeddedFiles(), file);
    if (f == nullptr) continue;
    auto info = ParseDockerfile(f->data);
    if (!info) continue;
    Preset p;
    p.Name = std::string(kBuiltinPrefix) + std::string(shortName);
    p.From = std::move(info->Base);
    p.Runtime = std::move(info->Runtime);
    p.Tools = std::move(info->Tools);
    // The full text is kept because apply in override.cpp rewrites it for a new base image and
    // takes a non-empty Dockerfile as the sign of a built-in preset.
    p.Dockerfile = std::string(f->data);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace vantrel::images
