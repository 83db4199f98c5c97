#pragma once

// Catalogue lookup: the text of a key in a language, formatted.

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/format.h"

namespace vantrel::i18n {

// The message for `key` in `lang`, without formatting: placeholders stay
// visible and "%%" stays two characters (for page templates).
//   1. A non-empty text in lang's own table wins ("en" and "cuneiform" and
//      unknown codes skip this step).
//   2. Otherwise the English text, even when it is empty; the key itself
//      when English lacks it too.
//   3. For "cuneiform" the result is transliterated.
// Never fails; lock-free and safe on any thread.
std::string T(std::string_view lang, std::string_view key);

// As above, but when `args` is not empty the message is formatted with them
// by printf conventions (base::FormatArgs) before any transliteration, so
// words inside the arguments are transliterated too. A mismatch between
// placeholders and arguments is marked in the text, never thrown. An empty
// `args` formats nothing, like T(lang, key).
std::string T(std::string_view lang, std::string_view key, std::span<const base::Arg> args);

// Convenience form: T("de", "rui.pipeline", 42).
template <class... A>
requires(sizeof...(A) > 0 && (std::is_constructible_v<base::Arg, const A&> && ...)) std::string
    T(std::string_view lang, std::string_view key, const A&... args) {
  const base::Arg list[] = {base::Arg(args)...};
  return T(lang, key, std::span<const base::Arg>(list));
}

}  // namespace vantrel::i18n
