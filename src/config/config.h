#pragma once

// The runner configuration file: a YAML mapping written by `register` and
// read by every command. Loaded once per command and never changed
// afterwards.

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vantrel::config {

struct Config {
  std::string url;                 // base URL of the forge, no trailing "/" once loaded
  std::string token;               // runner token
  std::string name;                // runner name the server returned at registration
  std::string docker;              // Docker client program
  std::string git;                 // git program
  std::string work_dir;            // data directory
  std::string network;             // Docker network of jobs without services
  int64_t concurrency = 0;         // default number of jobs at once
  std::string ui_listen;           // console listen address; "off" disables it
  std::string language;            // default console language
  int64_t log_spool_limit_mb = 0;  // unsent log kept per job during an outage; 0: 1024
  std::string metrics_listen;      // Prometheus endpoint's listen address; empty: none
  // How old, in seconds, a dangling image must be before the clean-up
  // after a job prunes it; 0: an hour. Internal: for tests, which cannot
  // wait an hour; the console offers no such setting.
  int64_t prune_dangling_age_s = 0;
};

// The configuration path every command's --config flag defaults to:
// VANTREL_RUNNER_CONFIG trimmed of blanks when that is not empty, else the
// platform's default. Computed on the first call and kept.
const std::string& DefaultConfigPath();

// Decodes YAML text into a Config without defaults. Keys it does not know
// are ignored; a value of the wrong kind is an error.
base::Result<Config> DecodeConfig(const std::string& yaml_text);

// Decodes what can be decoded, key by key: a key whose value cannot be
// read keeps its empty value while the others keep theirs. Text that is
// not a YAML mapping at all gives an empty Config. For rewriting a file
// whose other keys must survive one bad value.
Config DecodeConfigBestEffort(const std::string& yaml_text);

// Encodes every key, in file order, as YAML.
std::string EncodeConfig(const Config& cfg);

// Fills empty values with their defaults and removes trailing "/" from url.
Config ApplyDefaults(Config cfg);

// Reads `path`, decodes it, applies the defaults and requires url and token.
// A text holding a NUL byte (or a token holding a line break) is refused,
// naming the key: each becomes a path, argument, URL or header on the host.
base::Result<Config> LoadConfig(const std::string& path);

}  // namespace vantrel::config
