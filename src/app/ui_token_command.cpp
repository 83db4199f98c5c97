/*
 * Prints the console's address and admin token, loading the config file and filling in defaults
 * first so that ensureUIToken works on the configured data directory.
 */
#include "app/commands.h"
#include "app/uitoken.h"
#include "base/flags.h"
#include "base/format.h"
#include "config/config.h"
#include "sys/fs.h"

namespace vantrel::app {

base::Error UITokenCommand(std::span<const std::string> args, const Streams& io) {
  base::FlagSet flags("ui-token", io.err);
  std::string config;
  flags.String("config", &config, config::DefaultConfigPath(), "config file");
  if (auto err = flags.Parse(args); !err.ok()) return err;
  auto text = sys::ReadFile(config);
  if (!text) return text.error();
  auto decoded = config::DecodeConfig(*text);
  if (!decoded) return decoded.error();
  config::Config cfg = config::ApplyDefaults(std::move(*decoded));
  // Creates and stores a token when no usable one exists, so this command may write to the data
  // directory.
  auto token = ensureUIToken(cfg);
  // Fixed texts: operators depend on them; do not reword.
  if (!token) return base::Errorf("%w (run as root or as vantrel-runner)", token.error());
  io.out(base::Format("web UI: http://%s\nadmin token: %s\n", cfg.ui_listen, token->token));
  return base::Error();
}

}  // namespace vantrel::app
