#pragma once

// What the platform files of runner/treefile.h share with treefile.cpp.

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace vantrel::runner::treefile_internal {

// "<shown>: not a regular file", which IsNotRegularFile recognises.
base::Error NotRegular(const std::string& shown);

// The last element of a clean relative path, and the path before it ("."
// when there is none).
std::pair<std::string, std::string> SplitLast(const std::string& rel);

}  // namespace vantrel::runner::treefile_internal
