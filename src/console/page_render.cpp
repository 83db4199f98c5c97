// The settings page body (the "runnerui" block).

#include <algorithm>
#include <chrono>
#include <tuple>

#include "base/format.h"
#include "console/markup.h"
#include "console/page.h"
#include "i18n/i18n.h"

namespace vantrel::console {
namespace {

// Renders one page for one view; small helpers share the language.
class Page {
 public:
  // The clock is read once, so the durations of running jobs and the minutes left of a hold are
  // measured against the same moment. The view is kept by reference and has to outlive the Page.
  Page(const View& v) : v_(v), f_(v.Lang), tmpl_(uiTmpl(v.Lang)), now_(base::Time::Now()) {}

  // The sections append to the shared buffer m_ in the order they are called, so this order is the
  // order on the page. The buffer is moved out at the end, which makes a Page good for one
  // rendering.
  std::string Render() {
    m_ << "<div class=\"rui\">\n";
    flash();
    banner();
    head();
    cards();
    jobs();
    settings();
    presets();
    footer();
    m_ << "</div>";
    return std::move(m_).str();
  }

  // The parts of the overview that change while it is open, each a whole
  // element carrying data-live with its name.
  std::vector<std::pair<std::string, std::string>> Live() {
    std::vector<std::pair<std::string, std::string>> out;
    // Each name has to equal the data-live value that the function beside it writes, since that is
    // how the fresh element is matched to the one on the page. The same functions serve the full
    // page, so both outputs share their markup.
    for (auto [name, part] : {std::pair{"banner", &Page::banner}, std::pair{"badge", &Page::badge},
                              std::pair{"status", &Page::statusLive},
                              std::pair{"upgrade", &Page::upgradeLive}, std::pair{"jobs", &Page::jobs}}) {
      (this->*part)();
      out.emplace_back(name, std::move(m_).str());
      // The buffer was just moved from. A new one makes the next part start empty, so no part
      // carries the markup of the one before.
      m_ = Markup();
    }
    return out;
  }

 private:
  // A call with a key alone picks this overload over the template below, so the argument array
  // there has at least one element.
  std::string t(std::string_view key) const { return f_.t(key); }
  template <class... A>
  std::string t(std::string_view key, const A&... args) const {
    const base::Arg list[] = {base::Arg(args)...};
    return f_.t(key, list);
  }
  // The tooltip was built as finished markup with its text already escaped. Without Trusted it
  // would be escaped again and its tags would show as text.
  Trusted tip(std::string_view key) const { return Trusted(tmpl_.tip(key)); }
  const i18n::Lang& lang() const { return f_.lang(); }
  // A count or limit as the language writes it; "" for 0 or less (no limit).
  std::string count(int64_t v) const { return v > 0 ? i18n::Number(lang(), static_cast<double>(v)) : ""; }
  // CPUs as the language writes them (up to two decimals); "" for 0 or less.
  std::string cpuCount(double v) const { return v > 0 ? i18n::Number(lang(), v, 2) : ""; }
  // Writes the form token, so it has to be called between a form's opening and closing tags. Each
  // form on this page that posts a change does so.
  void csrf() { m_ << "<input type=\"hidden\" name=\"" << v_.CSRFField << "\" value=\"" << v_.CSRF << "\">"; }

  // Problem can contain arguments taken from the query string, so both texts are streamed as plain
  // strings for Markup to escape and must not be wrapped in Trusted.
  void flash() {
    if (!v_.Notice.empty()) m_ << "<p class=\"flash\">" << v_.Notice << "</p>\n";
    if (!v_.Problem.empty()) m_ << "<p class=\"flash bad\">" << v_.Problem << "</p>\n";
  }

  void head() {
    m_ << "<div class=\"rui-head\">\n<div>\n<h1>"
       << (v_.Status.Name.empty() ? t("rui.title") : v_.Status.Name) << "</h1>\n<p class=\"muted\">"
       << t("rui.lead") << "</p>\n</div>\n";
    badge();
    m_ << "</div>\n<p class=\"rui-live-note\" role=\"status\" data-live-note hidden>"
       << t("rui.live.reconnecting") << "</p>\n";
  }

  // The state badge. A pause in Vantrel outranks "online": the runner then
  // takes no jobs whatever its own switch says.
  void badge() {
    std::string tone, key;
    // The first matching state wins. A local pause with two active jobs shows draining, and with
    // none it shows paused. A hold is tested before Online, so a connected runner that holds its
    // requests is still shown as held.
    if (v_.S.Paused) {
      tone = "warn";
      key = v_.Active.empty() ? "rui.state.paused" : "rui.state.draining";
    } else if (v_.Status.ServerPause) {
      tone = "warn";
      key = "rui.state.paused";
    } else if (v_.Held) {
      tone = "bad";
      key = "rui.state.held";
    } else if (v_.Status.Online) {
      tone = "ok";
      key = "rui.state.online";
    } else {
      tone = "bad";
      key = "rui.state.offline";
    }
    m_ << "<span data-live=\"badge\" class=\"rui-badge " << tone << "\">" << t(key) << "</span>\n";
  }

  // "1 job …" or "N jobs …" from a singular and a plural key.
  std::string counted(int64_t n, std::string_view one, std::string_view many) const {
    // The singular text gets no argument and so has to spell out its own number. Zero takes the
    // plural key, with 0 as its argument.
    return n == 1 ? t(one) : t(many, n);
  }

  // The banner across the top while the runner is paused here or in
  // Vantrel, or holds its job requests: who paused it, whether it drains,
  // why it takes no jobs, and the action that fits.
  void banner() {
    const int64_t active = static_cast<int64_t>(v_.Active.size());
    // The outer element is written even when there is nothing to say. Without it a script would
    // have no place to put the banner when a pause begins while the page is open.
    m_ << "<div class=\"rui-banner-slot\" data-live=\"banner\">";
    // The three reasons are independent and can hold together, so each adds its own paragraph
    // inside one box.
    if (v_.S.Paused || v_.Status.ServerPause || v_.Held) {
      m_ << "<div class=\"rui-banner warn\" role=\"status\">\n<div>";
      if (v_.S.Paused) {
        m_ << "<p><strong>" << t("rui.banner.local") << "</strong> ";
        if (active > 0) {
          m_ << counted(active, "rui.banner.drainOne", "rui.banner.drainMany");
        } else {
          m_ << t("rui.banner.idle");
        }
        m_ << "</p>";
      }
      if (v_.Status.ServerPause) {
        m_ << "<p><strong>" << t("rui.banner.server") << "</strong> " << t("rui.banner.serverHow") << "</p>";
      }
      if (v_.Held) {
        // Whole minutes left, rounded up: "about 1 min" until the end.
        const auto left = v_.Held->until.ToSystem() - now_.ToSystem();
        // Adding 59 before the division rounds up: 61 seconds give 120 / 60 = 2 minutes, and 60
        // give 119 / 60 = 1. The lower bound of 1 covers a hold whose end has already passed when
        // the page is drawn.
        const int64_t minutes =
            std::max<int64_t>(1, (std::chrono::duration_cast<std::chrono::seconds>(left).count() + 59) / 60);
        m_ << "<p><strong>" << t("rui.banner.held") << "</strong> "
           << t("rui.banner.heldWhy", int64_t{v_.Held->failures}, minutes, v_.Held->why) << "</p>";
      }
      m_ << "</div>\n";
      // One action at most is offered. The resume form comes first because it lifts the local
      // pause; a pause set on the server gets a link there, provided its address is known. A hold
      // by itself gets no button.
      if (v_.S.Paused) {
        m_ << "<form method=\"post\" action=\"/resume\">";
        csrf();
        m_ << "<button type=\"submit\">▶ " << t("rui.resume") << "</button></form>\n";
      } else if (v_.Status.ServerPause && !v_.Status.ServerURL.empty()) {
        m_ << "<a class=\"btn ghost\" href=\"" << Href(v_.Status.ServerURL) << "\">" << t("rui.banner.open")
           << "</a>\n";
      }
      m_ << "</div>";
    }
    m_ << "</div>\n";
  }

  void cards() {
    const runnercfg::Status& st = v_.Status;
    m_ << "<div class=\"rui-cards\">\n<section class=\"panel rui-card\">\n<h2>" << t("rui.status")
       << "</h2>\n<div class=\"rui-dlgrid\">\n<dl class=\"rui-dl\">\n<dt>" << t("rui.version")
       << "</dt><dd><code>" << (st.Version.empty() ? std::string("dev") : st.Version) << "</code></dd>\n<dt>"
       << t("rui.server") << "</dt><dd>";
    if (st.ServerURL.empty()) {
      m_ << "—";
    } else {
      m_ << "<a href=\"" << Href(st.ServerURL) << "\">" << st.ServerURL << "</a>";
    }
    m_ << "</dd>\n</dl>\n";
    // The changing rows stand in a list of their own because a live part must be one whole
    // element. Version and server address stay outside it and are not replaced.
    statusLive();
    m_ << "</div>\n</section>\n";

    // Memory is kept in MB and divided as a floating point number, so 1536 becomes 1.5 and not 1.
    // The disk figures are passed on without conversion, as GB.
    m_ << "<section class=\"panel rui-card\">\n<h2>" << t("rui.hardware")
       << "</h2>\n<dl class=\"rui-dl\">\n<dt>" << t("rui.hw.cpu") << "</dt><dd>" << v_.HW.CPUs
       << "</dd>\n<dt>" << t("rui.hw.mem") << "</dt><dd>"
       << i18n::Size(lang(), static_cast<double>(v_.HW.MemoryMB) / 1024.0, i18n::Unit::GB, 1) << "</dd>\n<dt>"
       << t("rui.hw.disk") << "</dt><dd>"
       << t("rui.hw.diskOf", i18n::Size(lang(), static_cast<double>(v_.HW.DiskFree), i18n::Unit::GB),
            i18n::Size(lang(), static_cast<double>(v_.HW.DiskSize), i18n::Unit::GB))
       << "</dd>\n</dl>\n</section>\n";

    // The heading and its tooltip are written here, outside the live part, so swapping that part
    // leaves an open tooltip alone.
    m_ << "<section class=\"panel rui-card rui-upgrade\">\n<h2 class=\"tiphost\">" << t("rui.upgrade")
       << tip("rui.tip.pause") << "</h2>\n";
    upgradeLive();
    m_ << "</section>\n</div>\n";
  }

  // The part of the status card that changes while the page is open.
  void statusLive() {
    const runnercfg::Status& st = v_.Status;
    m_ << "<dl class=\"rui-dl\" data-live=\"status\">\n<dt>" << t("rui.contact") << "</dt><dd>"
       << (st.LastContact.IsZero() ? std::string("—") : f_.ago(st.LastContact)) << "</dd>\n<dt>"
       << t("rui.slots") << "</dt><dd>"
       << t("rui.slotsBusy", static_cast<int64_t>(v_.Active.size()), v_.S.Concurrency) << "</dd>\n";
    // This row stands for a pause on the server alone. A local pause shows in the badge, the
    // banner and the upgrade card instead.
    if (st.ServerPause) {
      m_ << "<dt>" << t("rui.serverPause") << "</dt><dd><span class=\"pill\">" << t("rui.state.paused")
         << "</span></dd>\n";
    }
    // Any client name other than exactly "podman", an empty one included, is shown as Docker.
    const std::string engine = st.Docker.Client == "podman" ? "Podman" : "Docker";
    m_ << "<dt>" << t("rui.engine") << "</dt><dd>"
       << t(st.Docker.Reachable ? "rui.engine.ok" : "rui.engine.down", engine) << "</dd>\n";
    m_ << "</dl>\n";
  }

  // A warning under the limits' legend when the daemon takes the limits
  // and ignores them (rootless Podman without the cgroup controllers).
  void ignoredLimits() {
    const auto& names = v_.Status.Docker.LimitsNotEnforced;
    if (names.empty()) return;
    std::string captions;
    // Names other than "cpus" and "memory_mb" fall through to the process limit's caption, so a
    // further kind of limit needs its own branch here. The captions are joined with ", " into one
    // argument for the sentence.
    for (const auto& name : names) {
      const std::string_view key = name == "cpus"        ? "rui.f.cpus"
                                   : name == "memory_mb" ? "rui.f.memory"
                                                         : "rui.f.pids";
      captions += (captions.empty() ? "" : ", ") + t(key);
    }
    m_ << "<p class=\"flash bad\" id=\"limits-ignored\">" << t("rui.limitsIgnored", captions) << "</p>\n";
  }

  // The upgrade card below its heading: count, verdict, pause or resume.
  // Only a paused and idle runner is safe: a running one may start a job
  // at any moment.
  void upgradeLive() {
    const int64_t active = static_cast<int64_t>(v_.Active.size());
    // The number has its own element, so the text after it is chosen by singular or plural but is
    // given no number to format.
    m_ << "<div data-live=\"upgrade\">\n<p><span class=\"rui-big\">" << active
       << "</span> <span class=\"muted\">" << (active == 1 ? t("rui.activeOne") : t("rui.activeCount"))
       << "</span></p>\n";
    // The order of the tests matters. Paused and safe gives the go-ahead, and paused but not yet
    // safe counts the jobs still to finish. Not paused but safe asks for a pause first, and what
    // remains is a plain "not safe".
    if (v_.S.Paused && v_.Safe) {
      m_ << "<p class=\"rui-safe ok\">✓ " << t("rui.safe") << "</p>\n";
    } else if (v_.S.Paused) {
      m_ << "<p class=\"rui-safe warn\">⏳ " << counted(active, "rui.upg.drainOne", "rui.upg.drainMany")
         << "</p>\n";
    } else if (v_.Safe) {
      m_ << "<p class=\"rui-safe warn\">⏸ " << t("rui.upg.pauseFirst") << "</p>\n";
    } else {
      m_ << "<p class=\"rui-safe warn\">⏳ " << t("rui.notSafe") << "</p>\n";
    }
    // The button follows the local pause alone: while only the server has paused the runner, the
    // card still offers to pause it here. Pausing carries a question in data-confirm, while
    // resuming is posted without one.
    if (v_.S.Paused) {
      m_ << "<form method=\"post\" action=\"/resume\">";
      csrf();
      m_ << "<button type=\"submit\">▶ " << t("rui.resume") << "</button></form>\n";
      m_ << "<p class=\"muted rui-small\">" << t("rui.resumeHint") << "</p>\n";
    } else {
      m_ << "<form method=\"post\" action=\"/pause\" data-confirm=\"" << t("rui.pauseAsk") << "\">";
      csrf();
      m_ << "<button type=\"submit\" class=\"ghost\">⏸ " << t("rui.pause") << "</button></form>\n";
      m_ << "<p class=\"muted rui-small\">" << t("rui.pauseHint") << "</p>\n";
    }
    m_ << "</div>\n";
  }

  // Opens a table cell captioned with its column's heading, which a phone
  // shows above the value when the row is set as a card.
  void cell(std::string_view columnKey) { m_ << "<td data-label=\"" << t(columnKey) << "\">"; }

  // Writes the first two cells of a row in both job tables, so their headings must begin with job
  // and project. The cell helper only opens a cell; the closing tag is written here after the
  // value.
  void jobCell(const runnercfg::JobInfo& j) {
    cell("rui.col.job");
    // The link is opened and closed under the same test. If one of the two conditions changes, the
    // other has to follow, or the tags no longer match.
    if (!j.URL.empty()) m_ << "<a href=\"" << Href(j.URL) << "\">";
    m_ << "#" << j.ID << " " << j.Name;
    if (!j.URL.empty()) m_ << "</a>";
    m_ << "</td>";
    cell("rui.col.project");
    m_ << j.Project;
    if (j.Pipeline != 0) m_ << "<span class=\"muted\"> · " << t("rui.pipeline", j.Pipeline) << "</span>";
    m_ << "</td>";
  }

  void jobs() {
    m_ << "<section class=\"panel\" id=\"jobs\" data-live=\"jobs\">\n<h2>" << t("rui.active") << "</h2>\n";
    if (!v_.Active.empty()) {
      m_ << "<div class=\"hscroll\"><table class=\"rui-table rui-stack\">\n<thead><tr><th>"
         << t("rui.col.job") << "</th><th>" << t("rui.col.project") << "</th><th>" << t("rui.col.image")
         << "</th><th>" << t("rui.col.duration") << "</th></tr></thead>\n<tbody>\n";
      for (const auto& j : v_.Active) {
        m_ << "<tr>";
        jobCell(j);
        cell("rui.col.image");
        m_ << "<code>" << shortText(j.Image) << "</code></td>";
        cell("rui.col.duration");
        // A job without a finish time is measured up to now_, so the duration grows with each
        // refresh of the live part.
        m_ << dur(j.Started, j.Finished, now_) << "</td></tr>\n";
      }
      m_ << "</tbody>\n</table></div>\n";
    } else {
      m_ << "<p class=\"muted\">" << t("rui.noActive") << "</p>\n";
    }
    m_ << "<h3>" << t("rui.recent") << "</h3>\n";
    // A missing list and an empty one read the same on the page. The test for presence has to come
    // first, since the list is dereferenced after it.
    if (v_.Recent && !v_.Recent->empty()) {
      m_ << "<div class=\"hscroll\"><table class=\"rui-table rui-stack\">\n<thead><tr><th>"
         << t("rui.col.job") << "</th><th>" << t("rui.col.project") << "</th><th>" << t("rui.col.status")
         << "</th><th>" << t("rui.col.duration") << "</th><th>" << t("rui.col.finished")
         << "</th></tr></thead>\n<tbody>\n";
      for (const auto& j : *v_.Recent) {
        m_ << "<tr>";
        jobCell(j);
        cell("rui.col.status");
        // The status word is used twice, as a CSS class and as the end of a catalogue key:
        // "failed" looks up "rui.job.failed". A new status therefore needs a text under that key.
        // The reason below works the same way with "rui.why.".
        m_ << "<span class=\"rui-st " << j.Status << "\">" << t("rui.job." + j.Status) << "</span>";
        if (!j.Reason.empty()) m_ << " <small class=\"rui-why\">" << t("rui.why." + j.Reason) << "</small>";
        m_ << "</td>";
        cell("rui.col.duration");
        m_ << dur(j.Started, j.Finished, now_) << "</td>";
        cell("rui.col.finished");
        m_ << f_.ago(j.Finished) << "</td></tr>\n";
      }
      m_ << "</tbody>\n</table></div>\n";
    } else {
      m_ << "<p class=\"muted\">" << t("rui.noRecent") << "</p>\n";
    }
    m_ << "</section>\n";
  }

  // Opens a field label: caption with its tooltip.
  void caption(std::string_view captionKey, std::string_view tipKey, bool wide = false) {
    // The label is left open so that the input, its error and its hints can go inside it. Whoever
    // calls this, directly or through numberField or limitField, has to write the closing tag.
    m_ << (wide ? Lit("<label class=\"tiphost rui-wide\">") : Lit("<label class=\"tiphost\">"))
       << "<span class=\"rui-lbl\">" << t(captionKey) << tip(tipKey) << "</span>";
  }
  // For the field a refused form's error belongs to: the input's
  // attributes tying it to the message, and the message under it.
  Trusted invalid(std::string_view field) const {
    // With the key "rui.err.limitCpus", problemField gives "cpus", so only the input asking for
    // "cpus" gets the attributes and they point at "err-cpus". An error that belongs to no field
    // gives an empty name, which matches none of the inputs. The field goes into the markup
    // unescaped, so it must be a constant from this code.
    if (field != problemField(v_.ProblemKey) || v_.Problem.empty()) return Trusted("");
    return Trusted(" aria-invalid=\"true\" aria-describedby=\"err-" + std::string(field) + "\"");
  }
  void fieldError(std::string_view field) {
    // This is the same test as in invalid. The two have to stay alike, or an input would point at
    // a message that is not on the page.
    if (field != problemField(v_.ProblemKey) || v_.Problem.empty()) return;
    m_ << "<small class=\"rui-err\" id=\"err-" << std::string(field) << "\">" << v_.Problem << "</small>";
  }

  void mutedHint(std::string_view key) { m_ << "<small class=\"muted\">" << t(key) << "</small>"; }
  void recHint(const std::string& value) {
    m_ << "<small class=\"rui-rec\">" << t("rui.rec", value) << "</small>";
  }

  // The attributes are inserted as ready markup right after the closing quote of the value, so
  // they must be constants and begin with a space. The label stays open for the hint the caller
  // adds.
  void numberField(std::string_view name, std::string_view captionKey, std::string_view tipKey,
                   const std::string& value, std::string_view attrs) {
    caption(captionKey, tipKey);
    m_ << "<input type=\"number\" name=\"" << name << "\" value=\"" << value << "\""
       << Trusted(std::string(attrs)) << invalid(name) << ">";
    fieldError(name);
  }

  // A browser sends nothing for a box that is not ticked, so for the receiver a missing field
  // means off and "1" means on.
  void checkField(std::string_view name, bool checked, std::string_view captionKey, std::string_view tipKey) {
    // The caption's last word and the tip's trigger are one unit, so that
    // a wrapping caption never leaves the trigger alone on a line.
    const std::string caption = t(captionKey);
    // For "Clean up work" the last space is at 8, so the cut is at 9 and "work" is kept together
    // with the trigger. A caption of one word is cut at 0 and stays whole. A space is a single
    // byte in UTF-8, so the cut cannot fall inside a character.
    const size_t cut = caption.rfind(' ') == std::string::npos ? 0 : caption.rfind(' ') + 1;
    m_ << "<label class=\"rui-check tiphost\"><input type=\"checkbox\" name=\"" << name << "\" value=\"1\""
       << (checked ? Lit(" checked") : Lit("")) << "> <span>" << caption.substr(0, cut)
       << "<span class=\"rui-nobr\">" << caption.substr(cut) << tip(tipKey) << "</span></span></label>\n";
  }

  void settings() {
    const runnercfg::Settings& s = v_.S;
    const runnercfg::Settings& r = v_.Rec;
    const std::string unlimited = t("rui.unlimited");
    // The form for the recommendations is closed before the settings form opens, because HTML does
    // not allow one form inside another. It sends the token and no values, so edits not yet saved
    // in the other form do not travel with it.
    m_ << "<section class=\"panel\" id=\"settings\">\n<div class=\"rui-sechead\">\n<h2>" << t("rui.settings")
       << "</h2>\n<form method=\"post\" action=\"/recommend\" data-confirm=\"" << recommendAsk()
       << "\" data-confirm-risky>";
    csrf();
    m_ << "<button type=\"submit\" class=\"ghost\">✨ " << t("rui.applyRec") << "</button></form>\n</div>\n"
       << "<p class=\"muted\">" << t("rui.recLead")
       << "</p>\n<form method=\"post\" action=\"/settings\" class=\"rui-form\">";
    csrf();

    m_ << "\n<fieldset><legend>" << t("rui.grp.general") << "</legend>\n";
    caption("rui.f.name", "rui.tip.name");
    // The placeholder shows the name from the status while the value holds the one from the
    // settings, so an empty setting still tells the reader what name is in use.
    m_ << "<input type=\"text\" name=\"name\" maxlength=\"63\" placeholder=\"" << v_.Status.Name
       << "\" value=\"" << s.Name << "\"" << invalid("name") << ">";
    fieldError("name");
    mutedHint("rui.h.name");
    m_ << "</label>\n";
    caption("rui.f.labels", "rui.tip.labels");
    // Fixed text: do not reword.
    m_ << "<input type=\"text\" name=\"labels\" placeholder=\"docker, linux, gpu\" value=\"" << join(s.Labels)
       << "\"" << invalid("labels") << ">";
    fieldError("labels");
    mutedHint("rui.h.labels");
    m_ << "</label>\n</fieldset>\n";

    m_ << "<fieldset><legend>" << t("rui.grp.capacity") << "</legend>\n";
    // Input values are written as plain digits, while the hint beside them uses count, which
    // follows the language. A number input would reject a grouped figure such as "1,000". This
    // field starts at 1 and has no "unlimited", so it uses std::to_string and not num, which would
    // blank a zero.
    numberField("concurrency", "rui.f.concurrency", "rui.tip.concurrency", std::to_string(s.Concurrency),
                " min=\"1\" max=\"64\"");
    recHint(count(r.Concurrency));
    m_ << "</label>\n";
    numberField("max_images", "rui.f.maxImages", "rui.tip.maxImages", std::to_string(s.MaxImages),
                " min=\"1\" max=\"1000\"");
    recHint(count(r.MaxImages));
    m_ << "</label>\n";
    caption("rui.f.timeout", "rui.tip.timeout");
    // num turns 0 into an empty value, so the placeholder for "unlimited" appears. The same holds
    // for the limits further down.
    m_ << "<input type=\"number\" name=\"job_timeout_min\" min=\"0\" placeholder=\"" << unlimited
       << "\" value=\"" << num(s.JobTimeoutMin) << "\"" << invalid("job_timeout_min") << ">";
    fieldError("job_timeout_min");
    mutedHint("rui.h.timeout");
    m_ << "</label>\n";
    checkField("adopt_jobs", s.AdoptJobs, "rui.f.adoptJobs", "rui.tip.adoptJobs");
    m_ << "</fieldset>\n";

    m_ << "<fieldset><legend>" << t("rui.grp.limits") << "</legend>\n";
    ignoredLimits();
    caption("rui.f.cpus", "rui.tip.cpus");
    // A text input is used for the CPUs because they may be a fraction. The value comes from cpus,
    // in plain decimal form, and the hint below from cpuCount, in the form of the page's language.
    m_ << "<input type=\"text\" inputmode=\"decimal\" name=\"cpus\" placeholder=\"" << unlimited
       << "\" value=\"" << cpus(s.CPUs) << "\"" << invalid("cpus") << ">";
    fieldError("cpus");
    recHint(cpuCount(r.CPUs));
    m_ << "</label>\n";
    // No step: the server checks the value, and a browser's step check
    // would refuse ordinary values (3000) in its own language, not the page's.
    limitField("memory_mb", "rui.f.memory", "rui.tip.memory", num(s.MemoryMB), unlimited);
    recHint(count(r.MemoryMB));
    m_ << "</label>\n";
    limitField("pids_limit", "rui.f.pids", "rui.tip.pids", num(s.PidsLimit), unlimited);
    recHint(count(r.PidsLimit));
    m_ << "</label>\n";
    limitField("max_disk_gb", "rui.f.disk", "rui.tip.disk", num(s.MaxDiskGB), unlimited);
    // The recommendation and the explanation share one element here, so it is written out instead
    // of calling recHint, which would close the element too early.
    m_ << "<small class=\"rui-rec\">" << t("rui.rec", count(r.MaxDiskGB)) << " · " << t("rui.h.disk")
       << "</small></label>\n</fieldset>\n";

    m_ << "<fieldset><legend>" << t("rui.grp.images") << "</legend>\n";
    caption("rui.f.pull", "rui.tip.pull");
    m_ << "<select name=\"pull_policy\"" << invalid("pull_policy") << ">";
    // The option equal to the stored policy is marked. If the stored value is none of the three,
    // no option is marked and a browser shows the first, "if-not-present".
    for (auto [value, key] :
         {std::pair<std::string_view, std::string_view>{"if-not-present", "rui.pull.ifNotPresent"},
          {"always", "rui.pull.always"},
          {"never", "rui.pull.never"}}) {
      m_ << "<option value=\"" << value << "\"" << (s.PullPolicy == value ? Lit(" selected") : Lit("")) << ">"
         << t(key) << "</option>";
    }
    m_ << "</select>";
    fieldError("pull_policy");
    mutedHint("rui.h.pull");
    m_ << "</label>\n";
    checkField("cleanup_work", s.CleanupWork, "rui.f.cleanupWork", "rui.tip.cleanupWork");
    checkField("prune_dangling", s.PruneDangling, "rui.f.pruneDangling", "rui.tip.pruneDangling");
    limitField("prune_cache_gb", "rui.f.pruneCache", "rui.tip.pruneCache", num(s.PruneCacheGB), unlimited);
    recHint(count(r.PruneCacheGB));
    m_ << "</label>\n";
    checkField("cache_directories", s.CacheDirectories, "rui.f.cacheDirectories", "rui.tip.cacheDirectories");
    m_ << "</fieldset>\n<div class=\"rui-actions\"><button type=\"submit\">" << t("rui.save")
       << "</button></div>\n</form>\n</section>\n";
  }

  // The question before recommendations are saved: each value that
  // changes as "caption: old → new", one a line.
  std::string recommendAsk() const {
    const runnercfg::Settings& s = v_.S;
    const runnercfg::Settings& r = v_.Rec;
    const std::string none = t("rui.unlimited");
    // An empty text means no limit, and the question has to say so in words: going from no limit
    // to 512 processes reads "unlimited → 512" in the page's language.
    auto shown = [&](const std::string& v) { return v.empty() ? none : v; };
    // The rows hold texts already formatted for display. Concurrency and the image count skip the
    // helper because for them an empty value does not stand for "unlimited".
    const std::tuple<std::string_view, std::string, std::string> rows[] = {
        {"rui.f.concurrency", count(s.Concurrency), count(r.Concurrency)},
        {"rui.f.maxImages", count(s.MaxImages), count(r.MaxImages)},
        {"rui.f.cpus", shown(cpuCount(s.CPUs)), shown(cpuCount(r.CPUs))},
        {"rui.f.memory", shown(count(s.MemoryMB)), shown(count(r.MemoryMB))},
        {"rui.f.pids", shown(count(s.PidsLimit)), shown(count(r.PidsLimit))},
        {"rui.f.disk", shown(count(s.MaxDiskGB)), shown(count(r.MaxDiskGB))},
        {"rui.f.pruneCache", shown(count(s.PruneCacheGB)), shown(count(r.PruneCacheGB))},
    };
    std::string lines;
    for (const auto& [key, from, to] : rows) {
      // The comparison is made on the displayed texts, so a difference lost in formatting is not
      // listed: 1.501 and 1.5 CPUs both read 1.5. Thus no line can show the same value on both
      // sides of the arrow.
      if (from != to) lines += "\n" + t(key) + ": " + from + " → " + to;
    }
    return lines.empty() ? t("rui.recSame") : t("rui.recAsk") + lines;
  }

  // Differs from numberField in having a placeholder and a minimum of 0, with an empty value
  // standing for no limit. The label is left open here too, for the caller's hint and closing tag.
  void limitField(std::string_view name, std::string_view captionKey, std::string_view tipKey,
                  const std::string& value, const std::string& unlimited) {
    caption(captionKey, tipKey);
    m_ << "<input type=\"number\" name=\"" << name << "\" min=\"0\" placeholder=\"" << unlimited
       << "\" value=\"" << value << "\"" << invalid(name) << ">";
    fieldError(name);
  }

  void presets() {
    m_ << "<section class=\"panel\" id=\"presets\">\n<h2 class=\"tiphost\">" << t("rui.presets")
       << tip("rui.tip.presets") << "</h2>\n<p class=\"muted\">" << t("rui.presetsLead")
       << "</p>\n<div class=\"hscroll\"><table class=\"rui-table rui-stack rui-presets\">\n<thead><tr><th>"
       << t("rui.col.alias") << "</th><th>" << t("rui.col.base") << "</th><th>" << t("rui.col.kind")
       << "</th><th></th></tr></thead>\n<tbody>\n";
    // Built-in presets come first and cannot be deleted here. Their last cell is empty but still
    // written, so that the row keeps the four columns of the heading.
    for (const auto& p : v_.Builtin) {
      m_ << "<tr>";
      cell("rui.col.alias");
      m_ << "<code>" << p.Name << "</code></td>";
      cell("rui.col.base");
      m_ << "<code>" << p.From << "</code>";
      if (!p.Tools.empty()) m_ << "<span class=\"muted\"> · " << join(p.Tools) << "</span>";
      m_ << "</td>";
      cell("rui.col.kind");
      m_ << "<span class=\"pill\">" << t("rui.kind.builtin") << "</span></td><td class=\"act\"></td></tr>\n";
    }
    for (const auto& p : v_.S.Presets) {
      m_ << "<tr>";
      cell("rui.col.alias");
      m_ << "<code>" << p.Name << "</code>";
      if (!p.Note.empty()) m_ << "<br><small class=\"muted\">" << p.Note << "</small>";
      m_ << "</td>";
      cell("rui.col.base");
      // The first source that is set is shown: the image, then the base it is built from. With
      // neither, the row just says Dockerfile, as the text itself may run to many lines.
      if (!p.Image.empty()) {
        m_ << "<code>" << p.Image << "</code>";
      } else if (!p.From.empty()) {
        m_ << "<code>" << p.From << "</code>";
      } else {
        m_ << "<span class=\"muted\">Dockerfile</span>";
      }
      m_ << "</td>";
      cell("rui.col.kind");
      m_ << "<span class=\"pill rui-own\">" << t("rui.kind.own")
         << "</span></td><td class=\"act\"><form method=\"post\" action=\"/presets/delete\" data-confirm=\""
         << t("rui.presetDelAskName", p.Name) << "\">";
      // Each row has a form of its own, so the token is repeated in it. The hidden name is what
      // tells the receiver which preset to delete.
      csrf();
      m_ << "<input type=\"hidden\" name=\"name\" value=\"" << p.Name
         << "\"><button type=\"submit\" class=\"danger\">" << t("rui.delete")
         << "</button></form></td></tr>\n";
    }
    // The form starts unfolded when there are no own presets yet, or when a preset was just
    // refused. In the second case a folded form would hide the message under its field. The test
    // relies on the keys of preset errors beginning with "rui.err.preset".
    m_ << "</tbody>\n</table></div>\n<details class=\"rui-add\""
       << (v_.S.Presets.empty() || v_.ProblemKey.starts_with("rui.err.preset") ? Lit(" open") : Lit(""))
       << "><summary>" << t("rui.presetAdd")
       << "</summary>\n<form method=\"post\" action=\"/presets\" class=\"rui-form\">";
    csrf();
    m_ << "\n<fieldset>\n";
    caption("rui.f.alias", "rui.tip.alias");
    // Browsers compile pattern with the v flag, where "/" and "-" inside a
    // class must be escaped.
    m_ << "<input type=\"text\" name=\"name\" required placeholder=\"team/tools\" "
          "pattern=\"[a-z0-9._\\/\\-]+\""
       << invalid("preset-name") << ">";
    fieldError("preset-name");
    mutedHint("rui.h.alias");
    m_ << "</label>\n";
    caption("rui.f.image", "rui.tip.image");
    m_ << "<input type=\"text\" name=\"image\" placeholder=\"node:22-alpine\"" << invalid("preset-image")
       << ">";
    fieldError("preset-image");
    mutedHint("rui.h.image");
    m_ << "</label>\n";
    caption("rui.f.from", "rui.tip.from");
    m_ << "<input type=\"text\" name=\"from\" placeholder=\"debian:bookworm-slim\"" << invalid("preset-from")
       << ">";
    fieldError("preset-from");
    mutedHint("rui.h.from");
    m_ << "</label>\n";
    caption("rui.f.note", "rui.tip.note");
    m_ << "<input type=\"text\" name=\"note\" maxlength=\"120\"></label>\n";
    // The example below is part of a string literal, which Markup does not escape, so its line
    // break and ampersands are already written as character references.
    caption("rui.f.dockerfile", "rui.tip.dockerfile", true);
    // Fixed text: do not reword.
    m_ << "<textarea name=\"dockerfile\" rows=\"6\" placeholder=\"FROM debian:bookworm-slim&#10;RUN apt-get "
          "update "
          "&amp;&amp; apt-get install -y git make\""
       << invalid("preset-dockerfile") << "></textarea>";
    fieldError("preset-dockerfile");
    mutedHint("rui.h.dockerfile");
    m_ << "</label>\n</fieldset>\n<div class=\"rui-actions\"><button type=\"submit\">" << t("rui.presetSave")
       << "</button></div>\n</form>\n</details>\n</section>\n";
  }

  void footer() {
    // The addition is done before the streaming, so the path is joined first and then goes through
    // the escaping as one string, "/api/status" with the default base.
    m_ << "<section class=\"panel rui-foot\"><p>" << t("rui.docsLead") << " <a href=\"" << Href(v_.DocsURL)
       << "\">" << t("rui.docs") << "</a> · <code>" << v_.APIBase + "/status"
       << "</code></p></section>\n";
  }

  const View& v_;
  Funcs f_;
  const PageTemplate& tmpl_;
  // Members are initialised in the order they are declared here, whatever order the constructor
  // lists them in.
  base::Time now_;
  Markup m_;
};

}  // namespace

// The Page lives for this one call. The result is moved out of its buffer, so nothing returned
// refers to the Page or to the view.
std::string Render(const View& v) { return Page(v).Render(); }

// A view built with ViewParts::live is enough here, because the live parts do not read HW, Rec or
// Builtin. A part that began to use one of them would show default values on each refresh, though
// the full page looked right.
std::vector<std::pair<std::string, std::string>> RenderLive(const View& v) { return Page(v).Live(); }

}  // namespace vantrel::console
