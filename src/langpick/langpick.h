#pragma once

// The console's language picker: its markup and the back-path filter of
// the language switch. The browser side is assets/langpick.js.

#include "langpick/picker.h"    // IWYU pragma: export
#include "langpick/safeback.h"  // IWYU pragma: export
