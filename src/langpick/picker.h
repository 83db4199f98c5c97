#pragma once

// The language picker in the console's top bar: a flag button that opens a
// menu of flags for the other languages (driven by assets/langpick.js).

#include <array>
#include <string>
#include <string_view>

namespace vantrel::langpick {

// The languages the menu offers, in menu order. "cuneiform" is never
// offered, though pages in it get a working picker.
inline constexpr std::array<std::string_view, 4> kPickerLanguages = {"nl", "en", "de", "fr"};

// The picker's markup for a page in `lang`:
//   <div class="langpick" data-langpick>
//     toggle button: the flag of `lang` and a caret, labelled
//       T(lang, "lang.pick") + ": " + Name(lang), titled Name(lang);
//     <form class="langpick-menu" method="post" action=`action` hidden>
//       [hidden `fieldName`=`fieldValue`, when fieldName is not empty]
//       hidden back=`back`;
//       one submit button name="lang" per picker language other than
//       `lang`, with its flag and name.
// Every inserted text is HTML-escaped. The English flag appears exactly
// once (on the toggle or in the menu), so its clip path id stays unique.
// Never fails; pure and safe on any thread.
std::string HTML(std::string_view lang, std::string_view action, std::string_view back,
                 std::string_view fieldName, std::string_view fieldValue);

}  // namespace vantrel::langpick
