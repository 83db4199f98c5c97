#include "console/api.h"

#include <sstream>

#include "console/handler.h"
#include "console/http.h"
#include "console/page.h"
#include "i18n/i18n.h"
#include "runnercfg/hardware_recommend.h"
#include "runnercfg/settings_error.h"
#include "runnercfg/settings_json.h"

namespace vantrel::console {
namespace {

using Json = nlohmann::ordered_json;

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// The settings record as the settings file writes it (field order, null
// lists, presets without empty members), as a JSON value.
Json settingsJSON(const runnercfg::Settings& s) {
  auto text = runnercfg::EncodeSettings(s);
  if (!text) return Json(nullptr);  // only a NaN or infinite CPU value; validation keeps those out
  return Json::parse(*text);
}

void writeError(Response& res, int status, const std::string& text) {
  writeJSON(res, status, Json{{"error", text}});
}

// Reads the first JSON value of at most kAPIMaxBody bytes; nullopt when
// there is none (empty, malformed, or not finished within the limit).
std::optional<Json> firstValue(const std::string& body) {
  std::istringstream in(body.substr(0, kAPIMaxBody));
  Json v;
  try {
    in >> v;  // stops after the first value; the rest is not read
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return v;
}

void apiStatus(const Handler& h, const Request& req, Response& res) {
  if (!h.Hooks.Auth(res, req)) return;
  runnercfg::Status st = h.status();
  bool paused = h.Current().Paused;
  int64_t active = static_cast<int64_t>(h.Tracker->Active().size());
  bool safe = h.Tracker->SafeToUpgrade();
  runnercfg::Hardware hw = h.detect();
  Json out = Json::object();
  out["active_jobs"] = active;
  out["hardware"] = runnercfg::ToJSON(hw);
  out["paused"] = paused;
  out["recommended"] = settingsJSON(runnercfg::Recommend(hw));
  out["safe_to_upgrade"] = safe;
  out["status"] = runnercfg::ToJSON(st);
  writeJSON(res, 200, out);
}

void apiJobs(const Handler& h, const Request& req, Response& res) {
  if (!h.Hooks.Auth(res, req)) return;
  Json out = Json::object();
  Json active = Json::array();
  for (const auto& j : h.Tracker->Active()) active.push_back(runnercfg::ToJSON(j));
  out["active"] = active;
  out["recent"] = runnercfg::ToJSON(h.Tracker->Recent());
  out["safe_to_upgrade"] = h.Tracker->SafeToUpgrade();
  writeJSON(res, 200, out);
}

void apiSettings(const Handler& h, const Request& req, Response& res) {
  if (!h.Hooks.Auth(res, req)) return;
  if (req.method == "PUT") {
    runnercfg::Settings current = h.Current();
    auto value = firstValue(req.body);
    // Fixed text: do not reword.
    if (!value) return writeError(res, 400, "invalid JSON");
    auto decoded = runnercfg::DecodeSettings(value->dump(), current);
    // Fixed text: do not reword.
    if (!decoded) return writeError(res, 400, "invalid JSON");
    if (auto err = h.save(*decoded); !err.ok()) {
      const auto* se = err.As<runnercfg::SettingsError>();
      return writeError(res, 422, se ? i18n::T("en", se->Key, se->Args) : err.Message());
    }
  }
  writeJSON(res, 200, settingsJSON(h.Current()));
}

// The overview's changing parts in the viewer's language, for the page's
// live refresh (live.js); markup made by the page's own renderer.
void apiOverview(const Handler& h, const Request& req, Response& res) {
  if (!h.Hooks.Auth(res, req)) return;
  View v = view(h, req, ViewParts::live);
  Json parts = Json::object();
  for (auto& [name, html] : RenderLive(v)) parts[name] = std::move(html);
  Json out = Json::object();
  out["active_jobs"] = static_cast<int64_t>(v.Active.size());
  out["paused"] = v.S.Paused;
  out["safe_to_upgrade"] = v.Safe;
  out["lang"] = v.Lang;
  out["parts"] = std::move(parts);
  writeJSON(res, 200, out);
}

UIRouteHandler apiPause(const Handler& h, bool paused) {
  return [&h, paused](const Request& req, Response& res) {
    if (!h.Hooks.Auth(res, req)) return;
    runnercfg::Settings s = h.Current();
    s.Paused = paused;
    // A resume answers for the moment it takes effect: the worker slots
    // open their job requests once the settings are saved, and a reply
    // that raced them would say true or false by chance.
    const bool safe_at_resume = !paused && h.Tracker->SafeToUpgrade();
    // A validation key goes out untranslated here, as the error's own text.
    if (auto err = h.save(s); !err.ok()) return writeError(res, 500, err.Message());
    Json out = Json::object();
    out["active_jobs"] = static_cast<int64_t>(h.Tracker->Active().size());
    out["paused"] = paused;
    out["safe_to_upgrade"] = paused ? h.Tracker->SafeToUpgrade() : safe_at_resume;
    writeJSON(res, 200, out);
  };
}

}  // namespace

std::string encodeJSON(const Json& value) {
  std::string s = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // These bytes occur only inside strings in compact JSON, so replacing
  // them throughout keeps the document's meaning.
  replaceAll(s, "<", "\\u003c");
  replaceAll(s, ">", "\\u003e");
  replaceAll(s, "&", "\\u0026");
  replaceAll(s, "\xE2\x80\xA8", "\\u2028");
  replaceAll(s, "\xE2\x80\xA9", "\\u2029");
  return s;
}

void writeJSON(Response& res, int status, const Json& value) {
  res.status = status;
  setHeader(res, "Cache-Control", "no-store");
  res.SetContent(encodeJSON(value) + "\n", "application/json; charset=utf-8");
}

void mountAPI(const Handler& h, UIRouter& r) {
  r.Handle("GET", "/api/status", [&h](const auto& req, auto& res) { apiStatus(h, req, res); });
  r.Handle("GET", "/api/overview", [&h](const auto& req, auto& res) { apiOverview(h, req, res); });
  r.Handle("GET", "/api/jobs", [&h](const auto& req, auto& res) { apiJobs(h, req, res); });
  r.Handle("GET", "/api/settings", [&h](const auto& req, auto& res) { apiSettings(h, req, res); });
  r.Handle(
      "PUT", "/api/settings", [&h](const auto& req, auto& res) { apiSettings(h, req, res); },
      BodyUse::prefix);
  // Pause and resume read no body, so none is too long for them.
  r.Handle("POST", "/api/pause", apiPause(h, true), BodyUse::ignore);
  r.Handle("POST", "/api/resume", apiPause(h, false), BodyUse::ignore);
}

}  // namespace vantrel::console
