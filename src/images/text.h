#pragma once

// Small text helpers for the Dockerfile reader and preset checks. White
// space is ASCII white space, as base::TrimSpace has it. Pure functions,
// safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::images {

// The words of `s` split at runs of white space; no empty words.
std::vector<std::string_view> Fields(std::string_view s);

// ASCII upper case; other bytes are kept as they are.
std::string ToUpperASCII(std::string_view s);

// Every occurrence of `from` (non-empty) in `s` replaced by `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace vantrel::images
