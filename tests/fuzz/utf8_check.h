#pragma once

// Strict UTF-8 validity for the targets' invariants.

#include "base/strings.h"

namespace vantrel::fuzz {

using base::ValidUTF8;

}  // namespace vantrel::fuzz
