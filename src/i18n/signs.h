#pragma once

// The syllable signs of the cuneiform display language.

#include <string_view>
#include <unordered_map>

namespace vantrel::i18n {

// Maps a syllable, written as its phonemes joined together ("ba", "ša",
// "dug"), to the code point of the cuneiform sign that writes it. Holds the
// 117 syllables of shapes V, CV, VC and CVC. Built on first use (thread-safe
// static initialisation) and never changed afterwards.
const std::unordered_map<std::string_view, char32_t>& signTable();

}  // namespace vantrel::i18n
