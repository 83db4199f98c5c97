#pragma once

// The web console's admin token: a random secret kept in the file
// "ui-token" in the data directory, created on first use.

#include <string>

#include "base/error.h"
#include "config/config.h"

namespace vantrel::app {

// Prefix that marks a text as a console token.
inline constexpr const char* kUITokenPrefix = "vrui_";

struct UIToken {
  std::string token;
  bool created = false;  // written just now rather than read
};

// Reads the token from <work_dir>/ui-token, or creates one when the file is
// missing, unreadable or holds fewer than 32 bytes (after trimming). A new
// token is the prefix and 24 random bytes as 48 lower-case hex digits; the
// file is written to "ui-token.tmp" with mode 0600 and renamed over the old
// one, so it is never partly written nor readable by others (its directory
// is created with 0755).
base::Result<UIToken> ensureUIToken(const config::Config& cfg);

}  // namespace vantrel::app
