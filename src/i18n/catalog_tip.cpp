// The tooltip markup's shared label.

#include "i18n/catalog_families.h"

namespace vantrel::i18n {
namespace {

// Fixed texts, every entry's: do not reword.
constexpr Entry kTip[] = {
    // key, en, nl, de, fr
    {"tip.info", "More information", "Meer uitleg", "Mehr Infos", "Plus d’informations"},
};

}  // namespace

std::span<const Entry> tipEntries() { return kTip; }

}  // namespace vantrel::i18n
