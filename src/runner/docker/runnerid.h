#pragma once

// The runner id: a short, stable name of one runner installation, carried
// by every container and network it creates (the label "vantrel.runner")
// so that several runners, of one forge or of several, can share a Docker
// daemon and each find and remove only its own objects.

#include <string>

namespace vantrel::runner::docker {

// The first 16 hex digits (lower case) of the SHA-256 of the base URL
// (trailing "/" removed) + "\n" + the data directory made absolute and
// lexically normal (no trailing "/"). The same configuration gives the same
// id in every process and after every restart; another forge or another
// data directory gives another. Never fails: should the crypto library
// refuse SHA-256, a 64-bit FNV-1a hash of the same bytes stands in (still
// stable, only easier to collide on purpose).
std::string RunnerID(const std::string& base_url, const std::string& data_dir);

}  // namespace vantrel::runner::docker
