#pragma once

// Copying one file into or out of the build cache.

#include <string>

#include "base/error.h"

namespace vantrel::runner {

// Copies the regular file `src` to `dst` and replaces `dst` whole: the
// bytes stream through a fixed buffer into a temporary file in the
// directory of `dst`, which is synced and then renamed over `dst`, so that
// a job reading `dst` at the same moment sees the old or the new content,
// never a part. Missing parents of `dst` are created (0755); `dst` gets
// mode 0644.
//
// Neither final element is followed when it is a symbolic link: `src`
// must itself be a regular file (a link, pipe or device is refused rather
// than opened, so a pipe cannot block the copy), and a link at `dst` is
// replaced, not written through.
//
// Returns the first error of creating, opening, reading, writing, syncing
// or renaming; the temporary file is removed on failure and `dst` is then
// left as it was.
base::Error copyFile(const std::string& src, const std::string& dst);

}  // namespace vantrel::runner
