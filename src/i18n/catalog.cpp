#include "i18n/catalog.h"

#include <map>

#include "i18n/catalog_families.h"

namespace vantrel::i18n {
namespace {

using Catalog = std::map<std::string_view, Table>;

Catalog buildCatalog() {
  Catalog catalog;
  for (std::string_view lang : kTableLanguages) catalog[lang];
  for (std::span<const Entry> family : catalogFamilies()) {
    for (const Entry& e : family) {
      catalog["en"][e.key] = e.en;
      catalog["nl"][e.key] = e.nl;
      catalog["de"][e.key] = e.de;
      catalog["fr"][e.key] = e.fr;
    }
  }
  return catalog;
}

const Catalog& theCatalog() {
  static const Catalog catalog = buildCatalog();
  return catalog;
}

// Builds the catalogue while the program starts, before any request can
// look something up; theCatalog() also builds it on first use should a
// lookup run during static initialisation.
[[maybe_unused]] const Catalog& kBuiltAtStart = theCatalog();

}  // namespace

std::vector<std::span<const Entry>> catalogFamilies() {
  return {agoEntries(),    langEntries(),      modalEntries(),       tipEntries(),
          rdocEntries(),   ruiEntries(),       ruiSettingsEntries(), ruiPresetsEntries(),
          ruiTipEntries(), ruiNoticeEntries(), ruiStateEntries(),    unitEntries()};
}

const Table* catalogTable(std::string_view lang) {
  const Catalog& catalog = theCatalog();
  const auto it = catalog.find(lang);
  return it == catalog.end() ? nullptr : &it->second;
}

}  // namespace vantrel::i18n
