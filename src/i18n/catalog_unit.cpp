// Unit abbreviations, written after a number by Size (number.h).

#include "i18n/catalog_families.h"

namespace vantrel::i18n {
namespace {

constexpr Entry kUnit[] = {
    // key, en, nl, de, fr
    {"unit.mb", "MB", "MB", "MB", "Mo"},
    {"unit.gb", "GB", "GB", "GB", "Go"},
};

}  // namespace

std::span<const Entry> unitEntries() { return kUnit; }

}  // namespace vantrel::i18n
