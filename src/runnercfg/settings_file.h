#pragma once

// The settings file accessor: loads and saves "settings.json". One File
// per process is shared by the run loop and the console; its mutex
// serialises Load and Save within the process, and Save replaces the file
// through a rename so that other processes see the old or the new file,
// never a part. No lock spans a load-change-save sequence: of two
// concurrent changes the later save wins.

#include <string>

#include "base/error.h"
#include "base/mutex.h"
#include "runnercfg/settings.h"

namespace vantrel::runnercfg {

// What Load gives: the settings and, on failure, the error beside the
// defaults.
struct LoadResult {
  Settings settings;
  base::Error err;
};

class File {
 public:
  // `path` is the full path of the settings file.
  explicit File(std::string path) : path_(std::move(path)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& Path() const { return path_; }

  // The settings in the file, decoded onto `defaults`. A missing file gives
  // the defaults and no error; a read failure gives the defaults and the
  // read error; a decoding failure gives the defaults and
  // "<path>: <decoder error>". Does not validate. Thread-safe.
  LoadResult Load(const Settings& defaults) const;

  // Writes `settings` (presets sorted by name, stable) to the file: creates
  // the directory (0755) if needed, writes "<path>.tmp" (0600) and renames
  // it over the file. On failure the previous file is left as it was and
  // the error is returned as it is. Thread-safe.
  base::Error Save(const Settings& settings);

 private:
  const std::string path_;
  mutable base::Mutex mu_;  // guards the file on disk within the process
};

}  // namespace vantrel::runnercfg
