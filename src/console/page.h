#pragma once

// The settings page, the console's overview at "/": state, hardware,
// active and recent jobs, the settings form and the image presets. Built
// from a View made fresh for every request and rendered through the
// escaping Markup layer; only the tooltips, the picker and whole page
// bodies go in as ready markup.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/time.h"
#include "console/httpmessage.h"
#include "i18n/lang.h"
#include "images/preset.h"
#include "runnercfg/hardware.h"
#include "runnercfg/settings.h"
#include "runnercfg/status.h"
#include "runnercfg/tracker.h"

namespace vantrel::console {

struct Handler;

// Everything the page shows.
struct View {
  i18n::Lang Lang;
  std::string CSRFField;  // "csrf"
  std::string CSRF;       // the form token
  runnercfg::Status Status;
  runnercfg::Settings S;    // current settings
  runnercfg::Settings Rec;  // recommended for HW
  runnercfg::Hardware HW;
  std::vector<images::Preset> Builtin;
  std::vector<runnercfg::JobInfo> Active;                 // oldest start first
  std::optional<std::vector<runnercfg::JobInfo>> Recent;  // newest first
  bool Safe = false;
  // Job requests held because jobs kept failing for a reason of this host.
  std::optional<runnercfg::RequestHold> Held;
  std::string Notice;      // translated success text, or empty
  std::string Problem;     // translated error text, or empty
  std::string ProblemKey;  // its catalogue key ("rui.err.…"), or empty
  std::string DocsURL = "/docs";
  std::string APIBase = "/api";
};

// The page's helper functions for one language (the template functions).
class Funcs {
 public:
  explicit Funcs(i18n::Lang lang) : lang_(std::move(lang)) {}
  // Catalogue text, formatted with `args` when given.
  std::string t(std::string_view key) const;
  std::string t(std::string_view key, std::span<const base::Arg> args) const;
  // Relative time of `when` ("3 minutes ago"); "" for the zero time.
  std::string ago(const base::Time& when) const;
  const i18n::Lang& lang() const { return lang_; }

 private:
  i18n::Lang lang_;
};

// Elapsed time from `start` to `end` (now when `end` is zero), rounded to
// whole seconds: "59s" below a minute, else "61m00s" (minutes not folded
// into hours). `now` is used for a zero `end`.
std::string dur(const base::Time& start, const base::Time& end, const base::Time& now);
// Items joined with ", ".
std::string join(const std::vector<std::string>& items);
// "" for 0 or less, else the trimmed decimal (1.5, 2, 0.25).
std::string cpus(double v);
// "" for 0 or less, else the number.
std::string num(int64_t v);
// The text when at most 60 bytes, else its first 57 bytes and "…".
std::string shortText(std::string_view s);

// The tooltip for catalogue key `key`: a trigger ("i") and its body, tied
// by the id "tip-" + key with "." and "_" turned into "-".
std::string Tip(std::string_view lang, std::string_view key);

// What is kept per language for the life of the process: the tooltips of
// the page, built on first use of the language.
struct PageTemplate {
  i18n::Lang lang;
  std::map<std::string, std::string, std::less<>> tips;  // key -> Tip markup
  const std::string& tip(std::string_view key) const;
};
// The cached template for `lang`, built under a process-wide lock on a miss.
const PageTemplate& uiTmpl(const i18n::Lang& lang);

// The form field a refused form's error key belongs to: a settings field's
// name ("cpus"), "preset-" and a preset field's name ("preset-dockerfile"),
// or empty when the error belongs to no one field.
std::string problemField(std::string_view key);

// The page body for `v` (the "runnerui" block).
std::string Render(const View& v);

// The overview's changing parts for `v` as (name, markup) pairs: "banner",
// "badge", "status", "upgrade" and "jobs", each one whole element that
// carries data-live="<name>" in the page Render writes, so a script can
// swap it in place.
std::vector<std::pair<std::string, std::string>> RenderLive(const View& v);

// How much of the View to build: the whole page, or only what RenderLive
// shows (no hardware detection, recommendations or built-in presets: an
// open overview asks for its live parts every few seconds).
enum class ViewParts { page, live };

// Builds the View for `req` (order as the page reads it).
View view(const Handler& h, const Request& req, ViewParts parts = ViewParts::page);

// GET /: gate, view, render, layout.
void page(const Handler& h, const Request& req, Response& res);

}  // namespace vantrel::console
