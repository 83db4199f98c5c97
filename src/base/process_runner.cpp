/*
 * Forwards the ProcessRunner interface to the free functions of base through one stateless object
 * that its callers share.
 */
#include "base/process_runner.h"

namespace vantrel::base {

namespace {

class systemProcesses final : public ProcessRunner {
 public:
  // Without base:: the name would find this member instead.
  Result<Exit> Run(const Context& ctx, const Command& cmd) const override { return base::Run(ctx, cmd); }
  Result<std::string> LookPath(std::string_view name, std::optional<std::string_view> path) const override {
    return base::LookPath(name, path);
  }
};

}  // namespace

const ProcessRunner& SystemProcesses() {
  static const systemProcesses procs;
  return procs;
}

}  // namespace vantrel::base
