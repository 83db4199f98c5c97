/*
 * Gathers what the settings page shows and formats its small values. A request enters at page,
 * which checks access, has view fill a View, and hands the rendered body to the layout hook.
 * Tooltips are built once per language and shared between requests under a mutex; the View is made
 * anew for each request.
 */
#include "console/page.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/mutex.h"
#include "console/handler.h"
#include "console/http.h"
#include "console/markup.h"
#include "i18n/i18n.h"
#include "images/builtin.h"
#include "runnercfg/hardware_recommend.h"

namespace vantrel::console {

std::string Funcs::t(std::string_view key) const { return i18n::T(lang_, key); }

std::string Funcs::t(std::string_view key, std::span<const base::Arg> args) const {
  return i18n::T(lang_, key, args);
}

std::string Funcs::ago(const base::Time& when) const {
  if (when.IsZero()) return "";
  return i18n::Ago(lang_, when.UnixSeconds());
}

std::string dur(const base::Time& start, const base::Time& end, const base::Time& now) {
  if (start.IsZero()) return "—";  // a record without a start time
  const base::Time& stop = end.IsZero() ? now : end;
  // Seconds are clamped to what nanoseconds can hold in 64 bits (about 290
  // years either way): a record's times are not trusted to be near.
  constexpr int64_t kMaxSeconds = 9'000'000'000;
  // The limit leaves room for the nanoseconds added next: 9,000,000,000 seconds are 9.0e18 ns, and
  // 64 bits hold about 9.22e18.
  const int64_t seconds =
      std::clamp<int64_t>(stop.UnixSeconds() - start.UnixSeconds(), -kMaxSeconds, kMaxSeconds);
  // The nanosecond difference may be negative and then borrows from the seconds. From 10.9 s to
  // 12.1 s gives 2 s minus 0.8 s, so 1.2 s, shown as "1s".
  int64_t nanos = seconds * 1'000'000'000 + (stop.Nanos() - start.Nanos());
  // Round half away from zero to whole seconds.
  int64_t secs =
      nanos >= 0 ? (nanos + 500'000'000) / 1'000'000'000 : -((-nanos + 500'000'000) / 1'000'000'000);
  if (secs < 60) return base::Format("%ds", secs);
  return base::Format("%dm%02ds", secs / 60, secs % 60);
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// The empty string for no limit leaves the form input blank, so that its placeholder shows instead
// of a 0.
std::string cpus(double v) { return v > 0 ? runnercfg::trimFloat(v) : ""; }

std::string num(int64_t v) { return v > 0 ? std::to_string(v) : ""; }

// The ellipsis takes three bytes in UTF-8, so a shortened text comes to 60 bytes, the same as the
// longest one left whole.
std::string shortText(std::string_view s) {
  if (s.size() <= 60) return std::string(s);
  return std::string(s.substr(0, 57)) + "…";
}

// The id comes from the key alone, so a key may appear once on a page: "rui.tip.maxImages" becomes
// "tip-rui-tip-maxImages", and a second copy would repeat that id.
std::string Tip(std::string_view lang, std::string_view key) {
  std::string id = "tip-" + std::string(key);
  for (char& c : id) {
    if (c == '.' || c == '_') c = '-';
  }
  Markup m;
  m << "<span class=\"tip\"><span class=\"tip-i\" role=\"button\" tabindex=\"0\" aria-expanded=\"false\" "
       "aria-label=\""
    << i18n::T(lang, "tip.info") << "\" aria-describedby=\"" << id
    << "\">i</span><span class=\"tip-b\" role=\"tooltip\" id=\"" << id << "\">" << i18n::T(lang, key)
    << "</span></span>";
  return std::move(m).str();
}

namespace {

// Every tooltip key the page shows.
constexpr std::string_view kTipKeys[] = {
    "rui.tip.pause",       "rui.tip.presets",       "rui.tip.name",       "rui.tip.labels",
    "rui.tip.concurrency", "rui.tip.maxImages",     "rui.tip.timeout",    "rui.tip.cpus",
    "rui.tip.memory",      "rui.tip.pids",          "rui.tip.disk",       "rui.tip.pull",
    "rui.tip.cleanupWork", "rui.tip.pruneDangling", "rui.tip.pruneCache", "rui.tip.cacheDirectories",
    "rui.tip.adoptJobs",   "rui.tip.alias",         "rui.tip.image",      "rui.tip.from",
    "rui.tip.note",        "rui.tip.dockerfile",
};

base::Mutex tmplMu;
std::map<i18n::Lang, std::unique_ptr<PageTemplate>>& tmplCache() {
  static std::map<i18n::Lang, std::unique_ptr<PageTemplate>> cache GUARDED_BY(tmplMu);
  return cache;
}

}  // namespace

// The empty string is static because a reference to it is returned. A key missing from kTipKeys
// therefore renders no tooltip at all, without an error.
const std::string& PageTemplate::tip(std::string_view key) const {
  static const std::string none;
  auto it = tips.find(key);
  return it == tips.end() ? none : it->second;
}

const PageTemplate& uiTmpl(const i18n::Lang& lang) {
  base::MutexLock lock(tmplMu);
  auto& slot = tmplCache()[lang];
  // The template is filled before it goes into the slot, so if building throws, the slot stays
  // null and the next request tries again.
  if (!slot) {
    auto built = std::make_unique<PageTemplate>();
    built->lang = lang;
    for (std::string_view key : kTipKeys) built->tips.emplace(std::string(key), Tip(lang, key));
    slot = std::move(built);
  }
  return *slot;  // entries are never removed, so the reference stays valid
}

// Preset fields carry the "preset-" prefix because the settings form and the preset form both have
// an input called "name", and an error must show at just one of them.
std::string problemField(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kFields[] = {
      {"rui.err.name", "name"},
      {"rui.err.label", "labels"},
      {"rui.err.concurrency", "concurrency"},
      {"rui.err.images", "max_images"},
      {"rui.err.limitTimeout", "job_timeout_min"},
      {"rui.err.limitCpus", "cpus"},
      {"rui.err.limitMemory", "memory_mb"},
      {"rui.err.memory", "memory_mb"},
      {"rui.err.limitPids", "pids_limit"},
      {"rui.err.limitDisk", "max_disk_gb"},
      {"rui.err.limitPruneCache", "prune_cache_gb"},
      {"rui.err.pull", "pull_policy"},
      {"rui.err.preset", "preset-name"},
      {"rui.err.presetDup", "preset-name"},
      {"rui.err.presetEmpty", "preset-image"},
      {"rui.err.presetBoth", "preset-image"},
      {"rui.err.presetFrom", "preset-from"},
      {"rui.err.presetDockerfile", "preset-dockerfile"},
  };
  for (auto [k, field] : kFields) {
    if (k == key) return std::string(field);
  }
  return "";
}

View view(const Handler& h, const Request& req, ViewParts parts) {
  View v;
  v.Lang = h.Hooks.Lang(req);
  v.S = h.Current();
  v.DocsURL = "/docs";
  v.APIBase = "/api";
  std::tie(v.CSRFField, v.CSRF) = h.Hooks.CSRF(req);
  v.Status = h.status();
  // With ViewParts::live, HW, Rec and Builtin keep their defaults. Detection comes before
  // Recommend, which works from its result.
  if (parts == ViewParts::page) {
    v.HW = h.detect();
    v.Rec = runnercfg::Recommend(v.HW);
    v.Builtin = images::Builtin();
  }
  v.Active = h.Tracker->Active();
  v.Recent = h.Tracker->Recent();
  v.Safe = h.Tracker->SafeToUpgrade();
  v.Held = h.Tracker->RequestsHeld();
  std::string ok = queryValue(req, "ok");
  // The prefix keeps the query string from choosing catalogue texts outside the success messages.
  if (ok.size() >= 7 && ok.starts_with("rui.ok.")) v.Notice = i18n::T(v.Lang, ok);
  std::string err = queryValue(req, "err");
  // The value is a key followed by arguments separated by "|": "rui.err.limitCpus|1|8" gives that
  // key with the arguments "1" and "8".
  if (err.size() >= 8 && err.starts_with("rui.err.")) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t bar = err.find('|'); bar != std::string::npos; bar = err.find('|', from)) {
      parts.push_back(err.substr(from, bar - from));
      from = bar + 1;
    }
    // This last piece is added even when there was no "|", so parts has at least one entry and
    // both parts[0] and begin() + 1 are valid.
    parts.push_back(err.substr(from));
    std::vector<base::Arg> args(parts.begin() + 1, parts.end());
    v.Problem = i18n::T(v.Lang, parts[0], args);
    v.ProblemKey = parts[0];
  }
  return v;
}

void page(const Handler& h, const Request& req, Response& res) {
  if (!h.Hooks.Auth(res, req)) return;
  View v = view(h, req);
  h.Hooks.Layout(res, req, v.Lang, i18n::T(v.Lang, "rui.title"), Render(v));
}

}  // namespace vantrel::console
