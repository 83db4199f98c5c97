// The form steps of the settings page.

#include <charconv>
#include <string>

#include "base/strings.h"
#include "console/handler.h"
#include "console/http.h"
#include "runnercfg/settings_error.h"

namespace vantrel::console {
namespace {

// The CPU field: "," read as ".", trimmed; empty is 0 (no limit); text that
// is not a number is -1, which validation refuses.
double parseCPUs(std::string value) {
  for (char& c : value) {
    if (c == ',') c = '.';
  }
  std::string_view t = base::TrimSpace(value);
  if (t.empty()) return 0;
  // from_chars accepts no leading plus, so one is removed; a second sign is refused, else "+-0"
  // would pass as 0.
  if (t.starts_with("+")) {
    t.remove_prefix(1);
    if (t.starts_with("+") || t.starts_with("-")) return -1;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be consumed: "1,5" became "1.5" above and gives 1.5, but "1.5x" stops at
  // the x and gives -1.
  if (ec != std::errc() || end != t.data() + t.size()) return -1;
  return v;
}

// Labels typed as a list: split at commas, blanks and line feeds.
std::vector<std::string> parseLabels(const std::string& value) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : value) {
    if (c == ',' || c == ' ' || c == '\n') {
      // Separators in a row leave cur empty and add nothing, so "a, b" gives two labels.
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// The form names the limit field that is wrong, where validation's
// "rui.err.limits" names none (the API keeps that one).
base::Error checkLimits(const runnercfg::Settings& s) {
  if (s.JobTimeoutMin < 0) return runnercfg::NewSettingsError("rui.err.limitTimeout");
  // Phrased as a negated range because from_chars reads "nan" as a number: both comparisons are
  // false for NaN, so it is refused here, as is infinity.
  if (!(s.CPUs >= 0 && s.CPUs <= 512)) return runnercfg::NewSettingsError("rui.err.limitCpus");
  if (s.MemoryMB < 0) return runnercfg::NewSettingsError("rui.err.limitMemory");
  if (s.PidsLimit < 0) return runnercfg::NewSettingsError("rui.err.limitPids");
  if (s.MaxDiskGB < 0) return runnercfg::NewSettingsError("rui.err.limitDisk");
  if (s.PruneCacheGB < 0) return runnercfg::NewSettingsError("rui.err.limitPruneCache");
  return base::Error();
}

}  // namespace

// Overwrites the form's fields in the loaded settings and leaves others, such as Paused and
// Presets, as they were. Unreadable numbers arrive as -1: checkLimits names the bad limit, while
// Concurrency and MaxImages wait for the validation in Handler::save.
base::Result<std::string> postSettings(const Request& req, runnercfg::Settings& s) {
  s.Name = formValue(req, "name");
  s.Concurrency = atoi(req, "concurrency", 1);
  s.MaxImages = atoi(req, "max_images", 20);
  s.CPUs = parseCPUs(formValue(req, "cpus"));
  s.MemoryMB = atoi(req, "memory_mb", 0);
  s.PidsLimit = atoi(req, "pids_limit", 0);
  s.MaxDiskGB = atoi(req, "max_disk_gb", 0);
  s.PruneCacheGB = atoi(req, "prune_cache_gb", 0);
  s.JobTimeoutMin = atoi(req, "job_timeout_min", 0);
  s.PullPolicy = formValue(req, "pull_policy");
  // Any non-empty value turns a switch on, even "0" or "false".
  s.CleanupWork = !formValue(req, "cleanup_work").empty();
  s.PruneDangling = !formValue(req, "prune_dangling").empty();
  s.CacheDirectories = !formValue(req, "cache_directories").empty();
  s.AdoptJobs = !formValue(req, "adopt_jobs").empty();
  s.Labels = parseLabels(formValue(req, "labels"));
  if (auto err = checkLimits(s); !err.ok()) return err;
  return std::string("rui.ok.saved");
}

base::Result<std::string> postPreset(const Request& req, runnercfg::Settings& s) {
  runnercfg::Preset p{.Name = formValue(req, "name"),
                      .Image = formValue(req, "image"),
                      .Dockerfile = formValue(req, "dockerfile"),
                      .From = formValue(req, "from"),
                      .Note = std::string(base::TrimSpace(formValue(req, "note")))};
  // Checked before the list is touched, so a refused preset leaves s.Presets unchanged.
  if (auto err = p.Validate(); !err.ok()) return err;
  bool replaced = false;
  // The name is the key: a preset with the same name is overwritten where it stands and keeps its
  // place in the list, while a new name goes to the end.
  for (auto& existing : s.Presets) {
    if (existing.Name == p.Name) {
      existing = p;
      replaced = true;
    }
  }
  if (!replaced) s.Presets.push_back(std::move(p));
  return std::string("rui.ok.preset");
}

base::Result<std::string> postPresetDelete(const Request& req, runnercfg::Settings& s) {
  std::string name = formValue(req, "name");
  // A name that matches no preset removes nothing and still returns the success key, so a repeated
  // deletion is no error.
  std::erase_if(s.Presets, [&](const runnercfg::Preset& p) { return p.Name == name; });
  return std::string("rui.ok.presetDeleted");
}

}  // namespace vantrel::console
