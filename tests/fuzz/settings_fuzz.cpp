// The settings file decoder: any text either fails cleanly or decodes to
// settings whose file form decodes back to the same file form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "runnercfg/settings.h"
#include "runnercfg/settings_json.h"

namespace rc = vantrel::runnercfg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const rc::Settings defaults = rc::Defaults(4);
  auto decoded = rc::DecodeSettings(text, defaults);
  if (!decoded.ok()) return 0;
  auto encoded = rc::EncodeSettings(decoded.value());
  FUZZ_CHECK(encoded.ok(), "decoded settings cannot be written");
  auto again = rc::DecodeSettings(encoded.value(), defaults);
  FUZZ_CHECK(again.ok(), "written settings do not decode");
  auto reencoded = rc::EncodeSettings(again.value());
  FUZZ_CHECK(reencoded.ok() && reencoded.value() == encoded.value(), "settings changed on a round trip");
  return 0;
}
