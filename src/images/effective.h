#pragma once

// The effective preset list: built-in presets with the operator's overrides
// applied, followed by the operator's own aliases. Computed afresh at every
// call; safe from any thread.

#include <vector>

#include "base/error.h"
#include "images/preset.h"

namespace vantrel::images {

// The built-in presets in their fixed order (an overridden one replaced in
// place), then the presets of the other override names in ascending byte
// order. The first override that cannot be applied fails the whole list
// with its error.
base::Result<std::vector<Preset>> Effective(const OverrideMap& overrides);

}  // namespace vantrel::images
