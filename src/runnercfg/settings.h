#pragma once

// The operator settings: what the operator changes from the console while
// the runner runs (capacity, container limits, pull policy, clean-up,
// image presets, pause). They live in the settings file (see
// settings_file.h) and are never cached: readers load them when needed.
//
// Values are plain data; Validate, RunArgs and Overrides work on the
// caller's copy and need no lock.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "images/preset.h"

namespace vantrel::runnercfg {

// One operator image preset. Valid shapes: Image alone; Dockerfile with or
// without From; From alone on the name of a built-in preset.
struct Preset {
  std::string Name{};        // alias a job names ("team/tools") or a built-in name; lower case
  std::string Image{};       // existing image used as is
  std::string Dockerfile{};  // full Dockerfile text built locally
  std::string From{};        // base image replacing the first FROM line
  std::string Note{};        // operator's reminder; no effect on jobs

  // Normalises the preset in place (name lower case and trimmed, image and
  // from trimmed, Dockerfile with LF line ends and trimmed), then checks
  // it. Returns an empty Error or a SettingsError ("rui.err.preset*").
  base::Error Validate();

  bool operator==(const Preset&) const = default;
};

// The operator settings. Member initialisers are the defaults, except
// Concurrency, which comes from the configuration (see Defaults).
struct Settings {
  std::string Name{};                         // display name; empty: the server's or configured name
  int64_t Concurrency = 1;                    // worker slots that poll for jobs
  int64_t MaxImages = 20;                     // recently used job images the clean-up keeps
  double CPUs = 0;                            // --cpus of each job container; 0: no limit
  int64_t MemoryMB = 0;                       // --memory in MiB; 0: no limit
  int64_t PidsLimit = 0;                      // --pids-limit; 0: no limit
  int64_t MaxDiskGB = 0;                      // disk budget shown in the console; not enforced
  std::string PullPolicy = "if-not-present";  // "if-not-present", "always" or "never"
  bool CleanupWork = true;                    // remove a job's work directory after the job
  bool PruneDangling = true;                  // prune dangling images after each job
  int64_t PruneCacheGB = 10;                  // build-cache size limit in GiB; 0: never pruned
  bool CacheDirectories = false;              // cache a cache path that names a directory as a tree
  bool AdoptJobs = true;                      // at start, take up the jobs a stopped runner left running
  int64_t JobTimeoutMin = 0;                  // cap on a job's duration in minutes; 0: no cap
  std::vector<std::string> Labels{};          // free labels for the operator's overview
  std::vector<Preset> Presets{};              // operator image presets
  bool Paused = false;                        // drain: stop taking new jobs

  // Checks the settings and normalises them in place (trimmed name,
  // default pull policy, cleaned labels, normalised presets). Returns an
  // empty Error or the first SettingsError.
  base::Error Validate();

  // The resource flags for `docker run` of each job container:
  // "--cpus", "--memory", "--pids-limit" pairs for the limits that are set.
  std::vector<std::string> RunArgs() const;

  // The image overrides of the operator presets, starting from a copy of
  // `baseMap` (an entry of the same name is replaced). The Dockerfile text of
  // a preset is written to <dir>/presets/<name, "/" replaced by
  // "__">/Dockerfile (text plus one "\n", mode 0644), replaced whole so
  // that concurrent readers see the old or the new text; the override
  // names that file. A name that would not stay inside <dir>/presets fails
  // the call, as does any failure to create the directory or write the
  // file; no map is returned then.
  base::Result<images::OverrideMap> Overrides(const std::string& dir,
                                              const images::OverrideMap& baseMap) const;

  bool operator==(const Settings&) const = default;
};

// The default settings with the configuration's concurrency.
Settings Defaults(int64_t concurrency);

// `v` with two decimals (rounded), trailing zeros and then a trailing "."
// removed: 1.5 -> "1.5", 2 -> "2", 0.001 -> "0".
std::string trimFloat(double v);

}  // namespace vantrel::runnercfg
