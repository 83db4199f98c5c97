#include "app/commands.h"
#include "app/config.h"
#include "base/flags.h"

namespace vantrel::app {

base::Error RegisterCommand(std::span<const std::string> args, const Streams& io) {
  base::FlagSet flags("register", io.err);
  std::string url, token, name, config;
  flags.String("url", &url, "", "Vantrel base URL");
  flags.String("token", &token, "", "registration token from the Vantrel UI");
  flags.String("name", &name, "", "runner name (default: hostname)");
  flags.String("config", &config, DefaultConfigPath(), "config file");
  if (auto err = flags.Parse(args)) return err;
  return base::Error("register: not implemented yet");
}

}  // namespace vantrel::app
