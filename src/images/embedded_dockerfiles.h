#pragma once

// The built-in preset Dockerfiles, compiled into the program by the build
// (vantrel_embed in this module's CMakeLists.txt). Names are
// "dockerfiles/<short name>/Dockerfile".

#include <span>

#include "base/embedded.h"

namespace vantrel::images::dockerfiles {

std::span<const base::EmbeddedFile> EmbeddedFiles();

}  // namespace vantrel::images::dockerfiles
