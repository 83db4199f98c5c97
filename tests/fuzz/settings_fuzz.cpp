// The settings file decoder and validation: any text either fails cleanly
// or decodes to settings whose file form decodes back to the same file form;
// validation normalises once and for all (validating again changes nothing),
// and the preset Dockerfiles of valid settings are written only inside the
// presets directory.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "runnercfg/settings.h"
#include "runnercfg/settings_json.h"
#include "sys/tempdir.h"

namespace rc = vantrel::runnercfg;

namespace {

// Writes the presets' Dockerfiles into a scratch directory and checks that
// every override names a file under <dir>/presets and nothing else appeared.
void checkPresetFiles(const rc::Settings& s) {
  namespace fs = std::filesystem;
  static vantrel::sys::TempDir scratch;
  static const bool created = scratch.Create("vantrel-fuzz-settings-").ok();
  FUZZ_CHECK(created, "cannot create the scratch directory");
  const fs::path root = fs::path(scratch.path()) / "data";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directory(root, ec);
  auto overrides = s.Overrides(root.string(), {});
  if (!overrides.ok()) return;
  const std::string presets = (root / "presets").string() + "/";
  for (const auto& [name, ov] : overrides.value()) {
    if (ov.Dockerfile.empty()) continue;
    FUZZ_CHECK(ov.Dockerfile.starts_with(presets) && ov.Dockerfile.find("/../") == std::string::npos,
               "a preset Dockerfile is named outside the presets directory");
  }
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string path = it->path().string();
    FUZZ_CHECK(path == root.string() + "/presets" || path.starts_with(presets),
               "a file was written outside the presets directory");
    FUZZ_CHECK(!it->is_symlink(), "a link appeared in the presets directory");
  }
}

}  // namespace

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

  rc::Settings valid = decoded.value();
  if (!valid.Validate().ok()) return 0;
  rc::Settings twice = valid;
  FUZZ_CHECK(twice.Validate().ok() && twice == valid, "validating valid settings again changed them");
  (void)valid.RunArgs();
  checkPresetFiles(valid);
  return 0;
}
