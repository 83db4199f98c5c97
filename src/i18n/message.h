#pragma once

// Choosing a key's unformatted message among the tables, with fallbacks.

#include <string_view>

#include "i18n/catalog.h"

namespace vantrel::i18n {

// The message for `key`: a non-empty text in `own` (nullptr when the
// language has no table, or is English itself), else the English text even
// when it is empty, else the key itself. The result views `key` or a table.
std::string_view pickMessage(const Table* own, const Table& english, std::string_view key);

}  // namespace vantrel::i18n
