#pragma once

// The texts of an exceeded job time limit.

#include <chrono>
#include <string>
#include <string_view>

namespace vantrel::runner {

// A span as "1h30m", "1m30s", "45s" or "0s", rounded to whole seconds
// (halves away from zero). Negative spans read "0s".
std::string FormatLimit(std::chrono::nanoseconds span);

// "Job timed out after <limit> (limit: <source text>)", where source is
// "job", "runner" or "server" (other texts are shown as they are). Takes
// whole seconds, the unit of job limits, so that no limit a server or an
// operator can set wraps around on the way.
std::string TimedOutLine(std::chrono::seconds limit, std::string_view source);

}  // namespace vantrel::runner
