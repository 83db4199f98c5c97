#pragma once

// The validation error of the operator settings: a catalogue key and the
// values for its placeholders. The console renders it in the viewer's
// language; the error's own text is the key.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/format.h"

namespace vantrel::runnercfg {

// Attached to a base::Error; find it through wraps with
// err.As<runnercfg::SettingsError>().
class SettingsError : public base::ErrorDetail {
 public:
  SettingsError(std::string key, std::vector<base::Arg> args) : Key(std::move(key)), Args(std::move(args)) {}

  std::string Key;              // catalogue key, e.g. "rui.err.label"
  std::vector<base::Arg> Args;  // placeholder values, in order
};

// A settings validation error whose text is `key`.
base::Error NewSettingsError(std::string key, std::vector<base::Arg> args = {});

}  // namespace vantrel::runnercfg
