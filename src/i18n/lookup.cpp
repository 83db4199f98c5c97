#include "i18n/lookup.h"

#include "i18n/catalog.h"
#include "i18n/cuneiform.h"
#include "i18n/message.h"

namespace vantrel::i18n {
namespace {

constexpr std::string_view kCuneiform = "cuneiform";

// The language's own table, or nullptr when it has none or is read through
// the English table ("en" and "cuneiform").
const Table* ownTable(std::string_view lang) {
  if (lang == "en" || lang == kCuneiform) return nullptr;
  return catalogTable(lang);
}

}  // namespace

std::string T(std::string_view lang, std::string_view key) {
  return T(lang, key, std::span<const base::Arg>());
}

std::string T(std::string_view lang, std::string_view key, std::span<const base::Arg> args) {
  const std::string_view msg = pickMessage(ownTable(lang), *catalogTable("en"), key);
  std::string text = args.empty() ? std::string(msg) : base::FormatArgs(msg, args);
  if (lang == kCuneiform) return Transliterate(text);
  return text;
}

}  // namespace vantrel::i18n
