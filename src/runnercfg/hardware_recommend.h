#pragma once

// Settings recommended for a host: about two processors and 2 GiB of
// memory and 10 GiB of disk per job, with one processor and 1 GiB kept for
// the host itself.

#include "runnercfg/hardware.h"
#include "runnercfg/settings.h"

namespace vantrel::runnercfg {

// The default settings (with Concurrency 1) with the capacity and limit
// fields computed for `hw`: Concurrency, CPUs, MemoryMB, PidsLimit and,
// when the free disk space is known, MaxImages, MaxDiskGB and
// PruneCacheGB. Unknown memory or disk (0) leaves their limits at the
// defaults.
Settings Recommend(const Hardware& hw);

// Puts the fields a recommendation computes (those named above) from
// `rec` into `s`, leaving every other setting as it is.
void ApplyRecommended(const Settings& rec, Settings& s);

}  // namespace vantrel::runnercfg
