#pragma once

// Recognising printf placeholders inside texts to be transliterated.

#include <cstddef>
#include <span>

namespace vantrel::i18n {

// The number of code points of the printf placeholder at the start of
// `text`, or 0 when it does not start with one. Recognised: "%%", and "%"
// followed by flags ("#0-+ "), an optional argument index "[digits]", an
// optional width (digits), an optional precision ("." and at least one
// digit) and one verb letter of "EGTUXbcdefgopqstvwx". There is no "*".
std::size_t printfVerb(std::span<const char32_t> text);

}  // namespace vantrel::i18n
