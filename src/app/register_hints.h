#pragma once

// What `register` tells the operator to do next, fitted to the
// configuration it wrote: the console's address (or that it is off), how
// to read its admin token, and how to start the runner. The systemd forms
// ("sudo systemctl enable --now vantrel-runner") are given only for the
// configuration file the package's unit reads; any other file is named
// with --config in the commands shown.

#include <string>

#include "config/config.h"

namespace vantrel::app {

// The lines after "registered runner ...", each ending in a line break,
// for `cfg` as written to `config_path` (defaults not yet applied).
std::string RegisterHints(const config::Config& cfg, const std::string& config_path);

// `text` as one word for a POSIX shell: unchanged when it holds only
// characters no shell treats specially, else in single quotes.
std::string ShellWord(const std::string& text);

}  // namespace vantrel::app
