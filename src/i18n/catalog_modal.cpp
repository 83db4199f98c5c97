// The confirmation dialog of confirm.js.

#include "i18n/catalog_families.h"

namespace vantrel::i18n {
namespace {

// Fixed texts, every entry's: do not reword.
constexpr Entry kModal[] = {
    // key, en, nl, de, fr
    {"modal.title", "Are you sure?", "Weet je het zeker?", "Bist du sicher?", "Es-tu sûr ?"},
    {"modal.ok", "Confirm", "Bevestigen", "Bestätigen", "Confirmer"},
    {"modal.cancel", "Cancel", "Annuleren", "Abbrechen", "Annuler"},
};

}  // namespace

std::span<const Entry> modalEntries() { return kModal; }

}  // namespace vantrel::i18n
