#pragma once

// The seam in front of child processes: code that runs docker or git takes
// a ProcessRunner, so that its tests can answer in-process with scripted
// exits instead of starting programs. The real one is SystemProcesses().

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "sys/process.h"

namespace vantrel::sys {

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // Runs `cmd` to its end, with sys::Run's contract: an error only when
  // the program could not be started, a non-zero exit or a kill in Exit.
  // Thread-safe: any number of runs may proceed at once.
  virtual base::Result<Exit> Run(const base::Context& ctx, const Command& cmd) const = 0;

  // sys::LookPath's contract, against the programs this runner can start.
  virtual base::Result<std::string> LookPath(std::string_view name,
                                             std::optional<std::string_view> path = std::nullopt) const = 0;
};

// The runner that starts real programs (sys::Run, sys::LookPath). Lives
// as long as the process.
const ProcessRunner& SystemProcesses();

}  // namespace vantrel::sys
