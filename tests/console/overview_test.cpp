// The overview's state at a glance, rendered from a View: the badge, the
// pause banner, the upgrade verdict, the job slots and failure reasons.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/html.h"
#include "console/page.h"
#include "i18n/i18n.h"

namespace vantrel::console {
namespace {

// Renders pages from hand-built View values and searches the HTML for what each state must show,
// so the display rules are checked without a running server. stateView makes the base View, a test
// changes the fields it is about, Render turns it into one string and live cuts out the part under
// a data-live name. Expected texts mostly come through en, which looks up the message and escapes
// it as the page must; literal texts pin down plural forms and number formats instead.
std::string en(std::string_view key) { return base::EscapeHTML(i18n::T("en", key)); }
template <class... A>
std::string en(std::string_view key, const A&... args) {
  // A call with a key alone picks the plain overload, so this array is not empty. Escaping comes
  // after the arguments are filled in and so covers them too.
  const base::Arg list[] = {base::Arg(args)...};
  return base::EscapeHTML(i18n::T("en", key, std::span<const base::Arg>(list)));
}

// Builds an online runner with jobs numbered from 1 to active. paused is the runner's own pause,
// serverPause the one set on the server; the two are independent and may both be on.
View stateView(bool paused, bool serverPause, int active, int64_t concurrency) {
  View v;
  v.Lang = "en";
  v.Status.Name = "build-1";
  v.Status.Online = true;
  v.Status.ServerURL = "https://forge.example";
  v.Status.ServerPause = serverPause;
  v.S.Paused = paused;
  v.S.Concurrency = concurrency;
  for (int i = 0; i < active; ++i) {
    runnercfg::JobInfo j;
    j.ID = i + 1;
    j.Name = "job";
    j.Started = base::Time::Now();
    v.Active.push_back(j);
  }
  // Safe follows the job count alone. An idle runner that is not paused therefore has it set, and
  // the upgrade card must still ask for a pause first.
  v.Safe = active == 0;
  return v;
}

// The text of the element carrying data-live="name", from the attribute on.
std::string live(const std::string& body, std::string_view name) {
  // A missing name fails the test here and gives an empty string, since substr would throw on
  // npos.
  size_t at = body.find("data-live=\"" + std::string(name) + "\"");
  EXPECT_NE(at, std::string::npos) << name;
  if (at == std::string::npos) return "";
  // The cut ends at the next data-live attribute, not at the element's closing tag, so markup that
  // follows the element can be included. For the last one find gives npos, and the oversized
  // length makes substr stop at the end of body.
  return body.substr(at, body.find("data-live=", at + 1) - at);
}

TEST(Overview, StateAtAGlance) {
  struct Case {
    std::string what;
    bool paused, server_pause;
    int active;
    int64_t concurrency;
    std::string badge;                 // class and text of the badge
    std::vector<std::string> banner;   // texts the banner holds; none: no banner
    // A text ending in an angle bracket runs up to the next tag, so "1 job" is not satisfied by "1
    // jobs".
    std::vector<std::string> upgrade;  // texts of the upgrade card
    std::string slots;
  };
  // Rows are filled by position: paused, server_pause, active, concurrency. A local pause reads as
  // draining while jobs are active and as paused once there are none; a server pause with no jobs
  // reads as paused too.
  const std::vector<Case> cases = {
      {"running idle",
       false,
       false,
       0,
       2,
       "ok\">" + en("rui.state.online"),
       {},
       {en("rui.activeCount"), en("rui.upg.pauseFirst"), "action=\"/pause\"", en("rui.pauseHint")},
       en("rui.slotsBusy", int64_t{0}, int64_t{2})},
      {"running busy",
       false,
       false,
       2,
       2,
       "ok\">" + en("rui.state.online"),
       {},
       {en("rui.notSafe"), "action=\"/pause\""},
       "2 of 2 slots busy"},
      {"draining one",
       true,
       false,
       1,
       2,
       "warn\">" + en("rui.state.draining"),
       {en("rui.banner.local"), en("rui.banner.drainOne"), "action=\"/resume\""},
       {"1</span> <span class=\"muted\">" + en("rui.activeOne"), "Draining: waiting for 1 job<",
        "action=\"/resume\"", en("rui.resumeHint")},
       "1 of 2 slots busy"},
      {"draining three",
       true,
       false,
       3,
       4,
       "warn\">" + en("rui.state.draining"),
       {en("rui.banner.drainMany", int64_t{3})},
       {"Draining: waiting for 3 jobs<"},
       "3 of 4 slots busy"},
      {"paused idle",
       true,
       false,
       0,
       1,
       "warn\">" + en("rui.state.paused"),
       {en("rui.banner.local"), en("rui.banner.idle")},
       {"rui-safe ok\">✓ " + en("rui.safe")},
       "0 of 1 slots busy"},
      {"paused in Vantrel only",
       false,
       true,
       0,
       1,
       "warn\">" + en("rui.state.paused"),
       {en("rui.banner.server"), en("rui.banner.serverHow"), "href=\"https://forge.example\""},
       {"action=\"/pause\""},
       ""},
      {"paused in both",
       true,
       true,
       0,
       1,
       "warn\">" + en("rui.state.paused"),
       {en("rui.banner.local"), en("rui.banner.server"), "action=\"/resume\""},
       {"action=\"/resume\""},
       ""},
  };
  for (const auto& c : cases) {
    const std::string body = Render(stateView(c.paused, c.server_pause, c.active, c.concurrency));
    // The expected badge starts with its class, so one search ties the colour to the text.
    EXPECT_NE(live(body, "badge").find("rui-badge " + c.badge), std::string::npos) << c.what;
    const std::string banner = live(body, "banner");
    // Compares two booleans, so an unwanted banner fails just as a missing one does. The data-live
    // element itself must be there in either case, or live fails.
    EXPECT_EQ(banner.find("rui-banner ") != std::string::npos, !c.banner.empty()) << c.what;
    for (const auto& want : c.banner) {
      EXPECT_NE(banner.find(want), std::string::npos) << c.what << ": " << want;
    }
    const std::string upgrade = live(body, "upgrade");
    for (const auto& want : c.upgrade) {
      EXPECT_NE(upgrade.find(want), std::string::npos) << c.what << ": " << want;
    }
    // Rows with an empty text, the two with a server pause, leave the slots unchecked.
    if (!c.slots.empty()) {
      EXPECT_NE(live(body, "status").find(c.slots), std::string::npos) << c.what;
    }
    // The old wording that misled: "not safe" while draining, the state-like pause help.
    if (c.paused) {
      // The draining rows matter here: Safe is false in them, yet the card must speak of waiting
      // rather than of being unsafe.
      EXPECT_EQ(upgrade.find(en("rui.notSafe")), std::string::npos) << c.what;
    }
    EXPECT_EQ(body.find(en("rui.pauseHelp")), std::string::npos) << c.what;
  }
}

// While jobs kept failing for a reason of this host, the badge and the
// banner say that no jobs are taken, why, and for how long; a pause still
// outranks it in the badge.
TEST(Overview, HeldRequestsSayWhy) {
  View v = stateView(false, false, 0, 1);
  // Slightly less than 270 s remain when Render runs, and the banner must say 5 minutes: a started
  // minute counts as a whole one. That leaves about 30 s before the text would change to 4.
  v.Held = runnercfg::RequestHold{
      3, base::Time::FromSystem(std::chrono::system_clock::now() + std::chrono::seconds(4 * 60 + 30)),
      "runner_system_failure: work dir: chmod /var/lib/x/work: <operation not permitted>"};
  std::string body = Render(v);
  EXPECT_NE(live(body, "badge").find("rui-badge bad\">" + en("rui.state.held")), std::string::npos) << body;
  const std::string banner = live(body, "banner");
  EXPECT_NE(banner.find(en("rui.banner.held")), std::string::npos) << banner;
  EXPECT_NE(banner.find(en("rui.banner.heldWhy", int64_t{3}, int64_t{5}, v.Held->why)), std::string::npos)
      << banner;
  EXPECT_EQ(banner.find("<operation"), std::string::npos) << banner;  // the error is text, escaped
  EXPECT_EQ(banner.find("href="), std::string::npos) << banner;       // nothing to open in Vantrel
  // en is fixed to English, so other languages look up and escape the text themselves.
  for (std::string_view lang : {"nl", "de", "fr", "cuneiform"}) {
    View other = v;
    other.Lang = std::string(lang);
    EXPECT_NE(Render(other).find(base::EscapeHTML(i18n::T(lang, "rui.banner.held"))), std::string::npos)
        << lang;
  }
  v.S.Paused = true;
  body = Render(v);
  EXPECT_NE(live(body, "badge").find("rui-badge warn\">" + en("rui.state.paused")), std::string::npos);
  EXPECT_NE(live(body, "banner").find(en("rui.banner.held")), std::string::npos);
  // With the hold and the pause both gone, the same View must show no banner again.
  v.Held.reset();
  v.S.Paused = false;
  EXPECT_EQ(live(Render(v), "banner").find("rui-banner "), std::string::npos);
}

TEST(Overview, RecentJobsNameTheReasonOfAFailure) {
  View v = stateView(false, false, 0, 1);
  // Recent starts without a list, so one is created before jobs are pushed through the arrow.
  v.Recent.emplace();
  for (auto [id, status, message] : {std::tuple{1, "failed", "job_execution_timeout: the job ran 10m0s"},
                                     std::tuple{2, "failed", "exit code 1"},
                                     std::tuple{3, "failed", "runner_system_failure: docker gone"}}) {
    runnercfg::JobInfo j;
    j.ID = id;
    j.Status = status;
    // The reason is derived from the message by FailureReason, so the test covers that step as
    // well as the rendering. The timeout and system failure prefixes lead to an explanation; a
    // plain exit code leads to none.
    j.Reason = runnercfg::FailureReason(message);
    v.Recent->push_back(j);
  }
  const std::string body = Render(v);
  auto row = [&](int id) {
    // The blank after the number keeps job 1 from matching a job 10. The cut ends with the table
    // row, so one job's reason cannot satisfy the check for another.
    size_t at = body.find("#" + std::to_string(id) + " ");
    return body.substr(at, body.find("</tr>", at) - at);
  };
  EXPECT_NE(row(1).find(en("rui.why.timeout")), std::string::npos) << row(1);
  EXPECT_EQ(row(2).find("rui-why"), std::string::npos) << row(2);
  EXPECT_NE(row(3).find(en("rui.why.system")), std::string::npos) << row(3);
  for (std::string_view lang : {"nl", "de", "fr", "cuneiform"}) {
    View other = v;
    other.Lang = std::string(lang);
    EXPECT_NE(Render(other).find(base::EscapeHTML(i18n::T(lang, "rui.why.timeout"))), std::string::npos)
        << lang;
  }
}

// The status card names the container engine and whether it answers; the
// settings warn beside the limits the engine takes and ignores.
TEST(Overview, EngineAndTheLimitsItIgnores) {
  struct Case {
    std::string client;
    bool reachable;
    // Setting names as the engine status reports them. The warning shows their field labels
    // instead, in the same order and joined by commas: memory_mb appears under the label
    // rui.f.memory.
    std::vector<std::string> ignored;
    std::string engine;   // the engine row's text
    // Labels are fetched with i18n::T because en escapes the finished sentence; using en for them
    // too would escape them twice.
    std::string warning;  // the warning under the limits; empty: none
  } cases[] = {
      {"docker", true, {}, en("rui.engine.ok", "Docker"), ""},
      {"docker", false, {}, en("rui.engine.down", "Docker"), ""},
      {"podman",
       true,
       {"cpus", "memory_mb", "pids_limit"},
       en("rui.engine.ok", "Podman"),
       en("rui.limitsIgnored", i18n::T("en", "rui.f.cpus") + ", " + i18n::T("en", "rui.f.memory") + ", " +
                                   i18n::T("en", "rui.f.pids"))},
      {"podman",
       true,
       {"memory_mb"},
       en("rui.engine.ok", "Podman"),
       en("rui.limitsIgnored", i18n::T("en", "rui.f.memory"))},
  };
  for (const auto& c : cases) {
    View v = stateView(false, false, 0, 1);
    v.Status.Docker.Client = c.client;
    v.Status.Docker.Reachable = c.reachable;
    v.Status.Docker.LimitsNotEnforced = c.ignored;
    const std::string body = Render(v);
    EXPECT_NE(live(body, "status").find(c.engine), std::string::npos) << c.engine;
    // Searched in the whole page, since the warning stands with the settings and not in the status
    // card.
    const size_t warning = body.find("id=\"limits-ignored\"");
    if (c.warning.empty()) {
      EXPECT_EQ(warning, std::string::npos) << c.client;
    } else {
      ASSERT_NE(warning, std::string::npos) << c.client;
      // Compares the full text up to the end of the paragraph, so a label too many fails: with
      // memory_mb alone, the CPU and process limits must not be named.
      EXPECT_EQ(body.substr(warning, body.find("</p>", warning) - warning),
                "id=\"limits-ignored\">" + c.warning);
      EXPECT_LT(body.find(en("rui.grp.limits")), warning);
    }
  }
}

// Hardware, recommendations and the question before saving them write
// numbers and units as the page's language does; the memory field takes
// any whole number (no step for the browser to refuse 3000 with).
TEST(Overview, NumbersAndUnitsFollowTheLanguage) {
  struct Case {
    std::string_view lang;
    std::string mem, disk, rec, ask;
  };
  // Both are no-break spaces, the second a narrow one that French puts between thousands. An
  // ordinary space in the page would look much the same but not match.
  const std::string nbsp = "\u00a0", thin = "\u202f";
  const Case cases[] = {
      {"en", "15.6" + nbsp + "GB", "12" + nbsp + "GB free of 1,024" + nbsp + "GB", "recommended: 23,040",
       "Memory per job (MB): no limit → 23,040"},
      {"nl", "15,6" + nbsp + "GB", "12" + nbsp + "GB vrij van 1.024" + nbsp + "GB", "aanbevolen: 23.040",
       "Geheugen per job (MB): geen limiet → 23.040"},
      {"de", "15,6" + nbsp + "GB", "12" + nbsp + "GB frei von 1.024" + nbsp + "GB", "empfohlen: 23.040",
       "Arbeitsspeicher pro Job (MB): kein Limit → 23.040"},
      {"fr", "15,6" + nbsp + "Go", "12" + nbsp + "Go libres sur 1" + thin + "024" + nbsp + "Go",
       "recommandé : 23" + thin + "040", "Mémoire par job (Mo): sans limite → 23" + thin + "040"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    View v = stateView(false, false, 0, 1);
    v.Lang = std::string(c.lang);
    // 16000 / 1024 = 15.625, shown with one decimal as 15.6, or 15,6 outside English.
    v.HW.MemoryMB = 16000;  // 15.625 GiB
    v.HW.DiskFree = 12;
    // Already in the unit shown, so it is not converted, and large enough to need a thousands
    // separator.
    v.HW.DiskSize = 1024;
    // stateView sets no memory limit, so the question must describe a change from no limit to this
    // number.
    v.Rec.MemoryMB = 23040;
    v.Rec.CPUs = 1.5;
    const std::string body = Render(v);
    EXPECT_NE(body.find("<dd>" + c.mem + "</dd>"), std::string::npos) << body;
    EXPECT_NE(body.find("<dd>" + c.disk + "</dd>"), std::string::npos);
    EXPECT_NE(body.find(c.rec), std::string::npos);
    EXPECT_NE(body.find(c.ask), std::string::npos) << "the question lists the change as the page writes it";
    // Passed to the message as finished text, so the decimal sign expected is the one written
    // here.
    const std::string cpus = c.lang == "en" ? "1.5" : "1,5";
    EXPECT_NE(body.find(base::EscapeHTML(i18n::T(c.lang, "rui.rec", cpus))), std::string::npos) << cpus;
    const size_t memory = body.find("name=\"memory_mb\"");
    // Without the field the substr below would throw, so the test stops here.
    ASSERT_NE(memory, std::string::npos);
    // The cut ends with the input's own tag, so a step on another field does not count.
    EXPECT_EQ(body.substr(memory, body.find('>', memory) - memory).find("step"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantrel::console
