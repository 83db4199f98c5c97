/*
 * Moves the settings between disk and memory under one mutex and leaves the JSON form to the
 * codec. Load falls back to the defaults on failure, with the error beside them. Save sorts a copy
 * and encodes it before touching the disk, so an encoding failure leaves the file alone.
 */
#include "runnercfg/settings_file.h"

#include <algorithm>

#include "base/format.h"
#include "runnercfg/settings_json.h"
#include "sys/fs.h"

namespace vantrel::runnercfg {

LoadResult File::Load(const Settings& defaults) const {
  base::MutexLock lock(mu_);
  auto text = sys::ReadFile(path_);
  if (!text) {
    if (sys::IsNotExist(text.error())) return {defaults, base::Error()};
    return {defaults, text.error()};
  }
  auto decoded = DecodeSettings(*text, defaults);
  if (!decoded) return {defaults, base::Errorf("%s: %w", path_, decoded.error())};
  return {std::move(*decoded), base::Error()};
}

base::Error File::Save(const Settings& settings) {
  base::MutexLock lock(mu_);
  Settings sorted = settings;
  std::stable_sort(sorted.Presets.begin(), sorted.Presets.end(),
                   [](const Preset& a, const Preset& b) { return a.Name < b.Name; });
  auto text = EncodeSettings(sorted);
  if (!text) return text.error();
  if (auto err = sys::MkdirAll(sys::Dir(path_), 0755); !err.ok()) return err;
  // The temporary name is fixed, so two saves through this object must not overlap; mu_ ensures
  // that.
  return sys::WriteFileAtomic(path_, path_ + ".tmp", *text, 0600);
}

}  // namespace vantrel::runnercfg
