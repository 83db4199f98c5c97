#pragma once

// The message catalogue: one table per table language, from key to text.

#include <array>
#include <span>
#include <string_view>
#include <unordered_map>

namespace vantrel::i18n {

// One catalogue key with its text in each table language. Texts may hold
// printf placeholders (%d, %s, %v); every translation carries the same
// placeholders in the same order as the English text.
struct Entry {
  std::string_view key;
  std::string_view en;
  std::string_view nl;
  std::string_view de;
  std::string_view fr;
};

// Key -> text for one language. Views point at static storage.
using Table = std::unordered_map<std::string_view, std::string_view>;

// The languages that have a table, English first.
inline constexpr std::array<std::string_view, 4> kTableLanguages = {"en", "nl", "de", "fr"};

// The table of `lang`, or nullptr for a code without one ("cuneiform" and
// every unknown code). All tables hold the same keys. The catalogue is
// built from the key families on first use (thread-safe static
// initialisation) and is immutable afterwards, so lookups need no lock.
const Table* catalogTable(std::string_view lang);

}  // namespace vantrel::i18n
