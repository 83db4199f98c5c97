// The configuration file decoder: any YAML text either fails cleanly or
// decodes to a configuration whose written form decodes back to the same
// written form; the best-effort decoder never fails.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/config.h"
#include "fuzz/fuzz_check.h"

namespace app = vantrel::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)app::DecodeConfigBestEffort(text);
  auto decoded = app::DecodeConfig(text);
  if (!decoded.ok()) return 0;
  const std::string written = app::EncodeConfig(decoded.value());
  auto again = app::DecodeConfig(written);
  FUZZ_CHECK(again.ok(), "a written configuration does not decode");
  FUZZ_CHECK(app::EncodeConfig(again.value()) == written, "configuration changed on a round trip");
  return 0;
}
