// The configuration file decoder: any YAML text either fails cleanly or
// decodes to a configuration whose written form decodes back to the same
// written form; the best-effort decoder never fails. YAML holds only
// UTF-8: a value with other bytes is written quoted, with U+FFFD in their
// place, so for such a value the written form is stable from the second
// writing on. Such bytes come from input that is not UTF-8, and also from
// valid input: yaml-cpp decodes the escapes "\N" and "\_" to the single
// bytes 0x85 and 0xA0.

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/utf8_check.h"

namespace config = vantrel::config;

namespace {

bool textsValidUTF8(const config::Config& c) {
  for (const std::string* t : {&c.url, &c.token, &c.name, &c.docker, &c.git, &c.work_dir, &c.network,
                               &c.ui_listen, &c.language, &c.metrics_listen}) {
    if (!vantrel::fuzz::ValidUTF8(*t)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)config::DecodeConfigBestEffort(text);
  auto decoded = config::DecodeConfig(text);
  if (!decoded.ok()) return 0;
  std::string written = config::EncodeConfig(decoded.value());
  auto again = config::DecodeConfig(written);
  FUZZ_CHECK(again.ok(), "a written configuration does not decode");
  if (!textsValidUTF8(decoded.value())) {
    written = config::EncodeConfig(again.value());
    again = config::DecodeConfig(written);
    FUZZ_CHECK(again.ok(), "a configuration written twice does not decode");
  }
  FUZZ_CHECK(config::EncodeConfig(again.value()) == written, "configuration changed on a round trip");
  return 0;
}
