#pragma once

#include <span>
#include <string_view>

namespace vantrel::base {

// A file compiled into the program at build time (see cmake/embed.cmake).
struct EmbeddedFile {
  std::string_view name;  // path relative to the embedding root, "/" separated
  std::string_view data;
};

// Returns the file named `name` from `files`, or nullptr.
const EmbeddedFile* FindEmbedded(std::span<const EmbeddedFile> files, std::string_view name);

}  // namespace vantrel::base
