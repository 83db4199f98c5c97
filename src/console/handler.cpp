/*
 * Runs each settings change from a browser form through one sequence: sign-in check, form token
 * check, load of the current settings, a step that edits that copy, save, and a redirect to the
 * page. The steps differ per route, while formRoute holds the sequence. MountHandler stores the
 * shell's hooks before it registers routes, since the form routes read them on each request.
 * Current and save meet in the settings file; without one, Current gives Default and save fails.
 */
#include "console/handler.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <variant>

#include "base/strings.h"
#include "console/api.h"
#include "console/http.h"
#include "console/page.h"
#include "http/http.h"
#include "runnercfg/hardware_recommend.h"
#include "runnercfg/settings_error.h"

namespace vantrel::console {

runnercfg::Settings Handler::Current() const {
  if (File == nullptr) return Default;
  runnercfg::LoadResult loaded = File->Load(Default);
  return !loaded.err.ok() ? Default : loaded.settings;
}

base::Error Handler::save(runnercfg::Settings& s) const {
  if (auto err = s.Validate(); !err.ok()) return err;
  if (File == nullptr) return base::Error("no settings file");
  if (auto err = File->Save(s); !err.ok()) return err;
  // By now the file is written, so an error from Apply reaches the caller although the new
  // settings stay saved.
  return Apply ? Apply(s) : base::Error();
}

runnercfg::Hardware Handler::detect() const { return Detect ? Detect(WorkDir) : runnercfg::Detect(WorkDir); }

runnercfg::Status Handler::status() const {
  runnercfg::Status st = Status ? Status() : runnercfg::Status{};
  st.ServerURL = http::RedactURL(st.ServerURL);
  return st;
}

namespace {

// The shared pipeline of the six form routes.
UIRouteHandler formRoute(const Handler* h, FormStep step) {
  return [h, step = std::move(step)](const Request& req, Response& res) {
    if (!h->Hooks.Auth(res, req)) return;
    if (!h->Hooks.CheckCSRF(req)) {
      writeCSRFRefusal(res);
      return;
    }
    runnercfg::Settings s = h->Current();
    auto key = step(req, s);
    // A failed step skips save, so its half-edited copy is dropped with s.
    base::Error err = key ? h->save(s) : key.error();
    if (!err.ok()) {
      back(res, "", errKey(err));
      return;
    }
    back(res, *key, "");
  };
}

FormStep setPaused(bool paused) {
  return [paused](const Request&, runnercfg::Settings& s) -> base::Result<std::string> {
    s.Paused = paused;
    return std::string(paused ? "rui.ok.paused" : "rui.ok.resumed");
  };
}

// Strings go out bare, while error messages and lists become JSON, so an error message arrives in
// quotes and a list as ["a","b"].
std::string argText(const base::Arg& a) {
  const auto& v = a.value();
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  if (auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
  if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (auto* d = std::get_if<double>(&v)) return nlohmann::json(*d).dump();
  if (auto* e = std::get_if<base::Error>(&v)) return nlohmann::json(e->Message()).dump();
  if (auto* l = std::get_if<std::vector<std::string>>(&v)) return nlohmann::json(*l).dump();
  // An argument of another kind still takes its place between the "|" marks, so later ones keep
  // their position.
  return "";
}

}  // namespace

void Handler::Mount(UIRouter& r) const {
  r.Handle("GET", "/", [this](const Request& req, Response& res) { page(*this, req, res); });
  r.Handle("POST", "/settings", formRoute(this, postSettings));
  r.Handle("POST", "/recommend",
           formRoute(this, [this](const Request&, runnercfg::Settings& s) -> base::Result<std::string> {
             runnercfg::ApplyRecommended(runnercfg::Recommend(detect()), s);
             return std::string("rui.ok.recommended");
           }));
  r.Handle("POST", "/presets", formRoute(this, postPreset));
  r.Handle("POST", "/presets/delete", formRoute(this, postPresetDelete));
  r.Handle("POST", "/pause", formRoute(this, setPaused(true)));
  r.Handle("POST", "/resume", formRoute(this, setPaused(false)));
  mountAPI(*this, r);
}

UIMount MountHandler(std::shared_ptr<Handler> h) {
  return [h](const UIHooks& hooks, UIRouter& r) {
    h->Hooks = hooks;
    // The routes point at *h; the shell keeps this mount (and so h) alive.
    h->Mount(r);
  };
}

void back(Response& res, std::string_view okKey, std::string_view problem) {
  std::string to = "/";
  if (!okKey.empty()) {
    // okKey is not escaped here, so it must be query-safe as it stands, like the steps' dotted
    // keys.
    to += "?ok=" + std::string(okKey);
  } else if (!problem.empty()) {
    to += "?err=" + std::string(problem);
  }
  redirect303(res, to);
}

std::string errKey(const base::Error& err) {
  const auto* se = err.As<runnercfg::SettingsError>();
  if (se == nullptr) return "rui.err.save";
  std::string joined = se->Key;
  for (const base::Arg& a : se->Args) {
    std::string text = argText(a);
    for (char& c : text) {
      // A "|" left in an argument would read as a separator: key k with arguments "a|b" and 5
      // joins to "k|a/b|5" before escaping.
      if (c == '|') c = '/';
    }
    joined += "|" + text;
  }
  return queryEscape(joined);
}

int64_t atoi(const Request& req, std::string_view field, int64_t def) {
  std::string value = formValue(req, field);
  std::string_view t = base::TrimSpace(value);
  if (t.empty()) return def;
  // from_chars takes a minus but no plus, so one plus is dropped here; "+-5" is refused with -1,
  // while "-5" comes back as -5.
  if (t.starts_with("+")) {
    t.remove_prefix(1);
    if (t.starts_with("-")) return -1;
  }
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // "12x" stops at the x, short of the end, and a number beyond int64_t sets ec; both give -1.
  if (ec != std::errc() || end != t.data() + t.size()) return -1;
  return n;
}

}  // namespace vantrel::console
