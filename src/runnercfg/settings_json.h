#pragma once

// The settings file format: a JSON object with the settings keys in fixed
// order, two spaces of indentation, no trailing newline; "cpus" in its
// shortest number form; "labels" and "presets" null when empty; preset
// members other than "name" only when non-empty. Pure functions, safe
// from any thread.

#include <string>
#include <string_view>

#include "base/error.h"
#include "runnercfg/settings.h"

namespace vantrel::runnercfg {

// The file text of `s`. Fails only for a CPU value that JSON cannot hold
// (NaN or infinity). Invalid UTF-8 in texts is written as U+FFFD.
base::Result<std::string> EncodeSettings(const Settings& s);

// `text` decoded onto a copy of `defaults`: keys are matched without regard
// to ASCII letter case, unknown keys are ignored, missing keys and null
// values keep the defaults (a null list empties it); of keys that match the
// same field, the last one wins. Fails for malformed JSON, a top-level
// value other than an object or null, and values of the wrong type; the
// error text names the offending key.
base::Result<Settings> DecodeSettings(std::string_view text, const Settings& defaults);

}  // namespace vantrel::runnercfg
