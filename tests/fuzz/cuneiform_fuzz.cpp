// Cuneiform transliteration of any bytes: valid UTF-8 out, and the output
// grows at most by a fixed factor of the input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/utf8_check.h"
#include "i18n/cuneiform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = vantrel::i18n::Transliterate(text);
  FUZZ_CHECK(vantrel::fuzz::ValidUTF8(out), "transliteration gave invalid UTF-8");
  // A letter becomes at most a couple of 4-byte signs; a bad byte 3 bytes.
  FUZZ_CHECK(out.size() <= 12 * size + 16, "transliteration grew out of bounds");
  return 0;
}
