#pragma once

// The handlers of the command words. Each parses its own flags from the
// words after the command and returns an empty Error on success.

#include <span>
#include <string>

#include "app/cli.h"
#include "base/error.h"

namespace vantrel::app {

base::Error RunCommand(std::span<const std::string> args, const Streams& io);
base::Error RegisterCommand(std::span<const std::string> args, const Streams& io);
base::Error UITokenCommand(std::span<const std::string> args, const Streams& io);

}  // namespace vantrel::app
