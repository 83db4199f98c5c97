/*
 * Finds a file by its exact name with a linear scan; the first match wins.
 */
#include "base/embedded.h"

namespace vantrel::base {

const EmbeddedFile* FindEmbedded(std::span<const EmbeddedFile> files, std::string_view name) {
  for (const auto& f : files) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace vantrel::base
