#include "sys/process_runner.h"

namespace vantrel::sys {

using base::Context;
using base::Result;

namespace {

class HostProcesses final : public ProcessRunner {
 public:
  // Without the sys:: qualifier, the name would find this member and hide the free function.
  Result<Exit> Run(const Context& ctx, const Command& cmd) const override { return sys::Run(ctx, cmd); }
  Result<std::string> LookPath(std::string_view name, std::optional<std::string_view> path) const override {
    return sys::LookPath(name, path);
  }
};

}  // namespace

const ProcessRunner& SystemProcesses() {
  static const HostProcesses procs;
  return procs;
}

}  // namespace vantrel::sys
