#include "app/commands.h"
#include "app/config.h"
#include "base/flags.h"

namespace vantrel::app {

base::Error RunCommand(std::span<const std::string> args, const Streams& io) {
  base::FlagSet flags("run", io.err);
  std::string config;
  bool once = false;
  flags.String("config", &config, DefaultConfigPath(), "config file");
  flags.Bool("once", &once, false, "run at most one job, then exit (for tests)");
  if (auto err = flags.Parse(args)) return err;
  auto cfg = LoadConfig(config);
  if (!cfg) return cfg.error();
  return base::Error("run: not implemented yet");
}

}  // namespace vantrel::app
