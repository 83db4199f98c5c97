// The language picker's own words. Language names are not catalogue texts
// (see Name in lang.h): each language is named in itself.

#include "i18n/catalog_families.h"

namespace vantrel::i18n {
namespace {

// Fixed texts, every entry's: do not reword.
constexpr Entry kLang[] = {
    // key, en, nl, de, fr
    {"lang.pick", "Language", "Taal", "Sprache", "Langue"},
};

}  // namespace

std::span<const Entry> langEntries() { return kLang; }

}  // namespace vantrel::i18n
