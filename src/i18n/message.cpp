/*
 * Looks a key up in two tables in turn. A key found in neither is returned as the caller's own
 * view, so its storage must outlive the result.
 */
#include "i18n/message.h"

namespace vantrel::i18n {

std::string_view pickMessage(const Table* own, const Table& english, std::string_view key) {
  if (own != nullptr) {
    const auto it = own->find(key);
    if (it != own->end() && !it->second.empty()) return it->second;
  }
  const auto it = english.find(key);
  return it != english.end() ? it->second : key;
}

}  // namespace vantrel::i18n
