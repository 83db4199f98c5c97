#include "app/commands.h"
#include "app/config.h"
#include "base/flags.h"

namespace vantrel::app {

base::Error UITokenCommand(std::span<const std::string> args, const Streams& io) {
  base::FlagSet flags("ui-token", io.err);
  std::string config;
  flags.String("config", &config, DefaultConfigPath(), "config file");
  if (auto err = flags.Parse(args)) return err;
  return base::Error("ui-token: not implemented yet");
}

}  // namespace vantrel::app
