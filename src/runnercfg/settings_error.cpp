/*
 * Pairs an error text with a typed detail that carries the same key.
 */
#include "runnercfg/settings_error.h"

#include <memory>

namespace vantrel::runnercfg {

base::Error NewSettingsError(std::string key, std::vector<base::Arg> args) {
  // The key is copied here because the next line still needs it.
  auto detail = std::make_shared<const SettingsError>(key, std::move(args));
  return base::Error(std::move(key), std::move(detail));
}

}  // namespace vantrel::runnercfg
