#pragma once

// The catalogue's key families, one source file each. The catalogue applies
// them in the order of catalogFamilies(); when two families hold the same
// key, the later one wins.

#include <span>
#include <vector>

#include "i18n/catalog.h"

namespace vantrel::i18n {

std::span<const Entry> agoEntries();          // catalog_ago.cpp: relative times
std::span<const Entry> langEntries();         // catalog_lang.cpp: language picker
std::span<const Entry> modalEntries();        // catalog_modal.cpp: confirmation dialog
std::span<const Entry> tipEntries();          // catalog_tip.cpp: tooltip markup
std::span<const Entry> rdocEntries();         // catalog_rdoc.cpp: documentation page
std::span<const Entry> ruiEntries();          // catalog_rui.cpp: shell, sign-in, overview
std::span<const Entry> ruiSettingsEntries();  // catalog_rui_settings.cpp: settings form
std::span<const Entry> ruiPresetsEntries();   // catalog_rui_presets.cpp: presets, page foot
std::span<const Entry> ruiTipEntries();       // catalog_rui_tip.cpp: field tooltips
std::span<const Entry> ruiNoticeEntries();    // catalog_rui_notice.cpp: notices and errors
std::span<const Entry> ruiStateEntries();     // catalog_rui_state.cpp: state, slots, live refresh
std::span<const Entry> unitEntries();         // catalog_unit.cpp: unit abbreviations

// All families in the order they are applied.
std::vector<std::span<const Entry>> catalogFamilies();

}  // namespace vantrel::i18n
