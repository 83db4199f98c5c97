// Relative times of Ago: singular keys take no argument, plural keys the
// count as %d.

#include "i18n/catalog_families.h"

namespace vantrel::i18n {
namespace {

// Fixed texts, every entry's: do not reword.
constexpr Entry kAgo[] = {
    // key, en, nl, de, fr
    {"ago.just", "just now", "zojuist", "gerade eben", "à l’instant"},
    {"ago.minute", "1 minute ago", "1 minuut geleden", "vor 1 Minute", "il y a 1 minute"},
    {"ago.minutes", "%d minutes ago", "%d minuten geleden", "vor %d Minuten", "il y a %d minutes"},
    {"ago.hour", "1 hour ago", "1 uur geleden", "vor 1 Stunde", "il y a 1 heure"},
    {"ago.hours", "%d hours ago", "%d uur geleden", "vor %d Stunden", "il y a %d heures"},
    {"ago.day", "1 day ago", "1 dag geleden", "vor 1 Tag", "il y a 1 jour"},
    {"ago.days", "%d days ago", "%d dagen geleden", "vor %d Tagen", "il y a %d jours"},
    {"ago.weeks", "%d weeks ago", "%d weken geleden", "vor %d Wochen", "il y a %d semaines"},
    {"ago.months", "%d months ago", "%d maanden geleden", "vor %d Monaten", "il y a %d mois"},
    {"ago.year", "1 year ago", "1 jaar geleden", "vor 1 Jahr", "il y a 1 an"},
    {"ago.years", "%d years ago", "%d jaar geleden", "vor %d Jahren", "il y a %d ans"},
};

}  // namespace

std::span<const Entry> agoEntries() { return kAgo; }

}  // namespace vantrel::i18n
