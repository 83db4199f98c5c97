#pragma once

namespace vantrel::config {

// The program's version, printed by `version` and sent to the server.
inline constexpr const char* kVersion = "v0.2.0";

}  // namespace vantrel::config
