// The settings handler, its forms, the settings page and the JSON API over
// real HTTP, started through console::Start on 127.0.0.1.

#include "console/handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/html.h"
#include "console/api.h"
#include "console/console.h"
#include "console/http.h"
#include "console/mac.h"
#include "console/page.h"
#include "i18n/i18n.h"
#include "runnercfg/settings_error.h"
#include "sys/fs.h"
#include "sys/tempdir.h"
#include "testutil/http_client.h"

namespace vantrel::console {
namespace {

const std::string kToken = "vrui_fedcba9876543210fedcba9876543210fedcba9876543210";

class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Create("vantrel-console-").ok());
    file_ = std::make_unique<runnercfg::File>(dir_.path() + "/settings.json");
  }

  void start(std::string language = "", std::string serverURL = "") {
    StartOptions o;
    o.token = kToken;
    o.cfg =
        Config{.url = "https://forge.example", .ui_listen = "127.0.0.1:0", .language = std::move(language)};
    o.file = file_.get();
    o.defaults = runnercfg::Defaults(2);
    o.tracker = &jobs_;
    o.work_dir = dir_.path();
    o.status = [serverURL] {
      runnercfg::Status st;
      st.ServerURL = serverURL;
      st.Name = "build-1";
      st.Online = true;
      return st;
    };
    o.apply = [this](const runnercfg::Settings&) {
      ++applied_;
      return base::Error();
    };
    auto c = Start(base::Context::Background(), std::move(o));
    ASSERT_TRUE(c.ok()) << c.error().Message();
    console_.emplace(std::move(*c));
    cli_ = std::make_unique<testutil::HttpClient>(console_->Port());
  }

  runnercfg::Settings stored() {
    auto r = file_->Load(runnercfg::Defaults(2));
    EXPECT_TRUE(r.err.ok()) << r.err.Message();
    return r.settings;
  }

  Headers bearer() { return {{"Authorization", "Bearer " + kToken}}; }
  Headers session() { return {{"Cookie", "vtru_session=" + uiSessionValue(kToken)}}; }

  // A form post from a signed-in browser: session cookie and form token.
  base::Result<Response> post(const std::string& path, const std::string& body) {
    return cli_->Post(path, session(), body + "&csrf=" + uiFormToken(kToken),
                      "application/x-www-form-urlencoded");
  }

  sys::TempDir dir_;
  std::unique_ptr<runnercfg::File> file_;
  runnercfg::Tracker jobs_;
  std::atomic<int> applied_{0};
  std::optional<Console> console_;
  std::unique_ptr<testutil::HttpClient> cli_;
};

TEST(ErrKey, KeyAndArguments) {
  struct Case {
    base::Error err;
    std::string want;
  };
  std::vector<Case> cases = {
      {runnercfg::NewSettingsError("rui.err.concurrency"), "rui.err.concurrency"},
      {runnercfg::NewSettingsError("rui.err.label", {"a|b c"}), "rui.err.label%7Ca%2Fb+c"},
      {runnercfg::NewSettingsError("rui.err.preset", {"team/x", "ongeldig & fout"}),
       "rui.err.preset%7Cteam%2Fx%7Congeldig+%26+fout"},
      {base::Errorf("save: %w", runnercfg::NewSettingsError("rui.err.pull")), "rui.err.pull"},
      {runnercfg::NewSettingsError("rui.err.x", {int64_t{5}, true}), "rui.err.x%7C5%7Ctrue"},
      {base::Error("disk full"), "rui.err.save"},
  };
  for (const auto& c : cases) EXPECT_EQ(errKey(c.err), c.want) << c.err.Message();
}

TEST(Atoi, FormNumbers) {
  struct Case {
    std::string value;
    int64_t want;
  };
  std::vector<Case> cases = {
      {"", 7},     {"  ", 7},   {" 12 ", 12}, {"+3", 3},   {"-4", -4},
      {"1.5", -1}, {"abc", -1}, {"+-1", -1},  {"1e3", -1}, {"99999999999999999999", -1}};
  for (const auto& c : cases) {
    Request req;
    req.target = "/x?n=" + queryEscape(c.value);
    EXPECT_EQ(atoi(req, "n", 7), c.want) << "'" << c.value << "'";
  }
}

TEST(PageFuncs, Helpers) {
  base::Time start =
      base::Time::FromSystem(std::chrono::system_clock::time_point(std::chrono::seconds(1000)));
  auto at = [&](double secs) {
    return base::Time::FromSystem(std::chrono::system_clock::time_point(
        std::chrono::seconds(1000) + std::chrono::milliseconds(static_cast<int64_t>(secs * 1000))));
  };
  EXPECT_EQ(dur(start, at(59.4), at(0)), "59s");
  EXPECT_EQ(dur(start, at(59.6), at(0)), "1m00s");
  EXPECT_EQ(dur(start, at(61 * 60), at(0)), "61m00s");
  EXPECT_EQ(dur(start, base::Time(), at(125)), "2m05s");  // running: measured to now
  // A record without a start, or with times centuries apart: no overflow.
  EXPECT_EQ(dur(base::Time(), at(5), at(0)), "—");
  EXPECT_EQ(dur(base::Time(), base::Time(), at(0)), "—");
  auto ancient = base::Time::ParseRFC3339("0001-01-02T00:00:00Z");
  ASSERT_TRUE(ancient.ok());
  EXPECT_EQ(dur(*ancient, at(0), at(0)), "150000000m00s");  // clamped to 9e9 s
  EXPECT_EQ(cpus(1.5), "1.5");
  EXPECT_EQ(cpus(2), "2");
  EXPECT_EQ(cpus(0), "");
  EXPECT_EQ(num(0), "");
  EXPECT_EQ(num(-3), "");
  EXPECT_EQ(num(64), "64");
  EXPECT_EQ(join({"a", "b"}), "a, b");
  std::string longRef(70, 'x');
  EXPECT_EQ(shortText(longRef), std::string(57, 'x') + "…");
  EXPECT_EQ(shortText(std::string(60, 'y')), std::string(60, 'y'));
  std::string tip = Tip("en", "rui.tip.prune_cache");
  EXPECT_NE(tip.find("id=\"tip-rui-tip-prune-cache\""), std::string::npos) << tip;
  EXPECT_NE(tip.find("aria-describedby=\"tip-rui-tip-prune-cache\""), std::string::npos);
}

TEST(WriteJSON, EscapesMarkupAndLineSeparators) {
  nlohmann::ordered_json v = {{"b", "<script>&\xE2\x80\xA8\xE2\x80\xA9"}, {"a", 2}, {"c", nullptr}};
  Response res;
  writeJSON(res, 201, v);
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, "{\"b\":\"\\u003cscript\\u003e\\u0026\\u2028\\u2029\",\"a\":2,\"c\":null}\n");
  EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.Header("Cache-Control"), "no-store");
  EXPECT_EQ(nlohmann::json::parse(res.body)["b"], "<script>&\xE2\x80\xA8\xE2\x80\xA9");
}

TEST_F(ConsoleTest, SettingsFormSavesAndRedirects) {
  start();
  auto r = post("/settings",
                "name=+Host+1+&concurrency=&max_images=&cpus=1%2C5&memory_mb=&pids_limit=&max_disk_gb=&"
                "prune_cache_gb=&job_timeout_min=&pull_policy=&labels=gpu%2C+linux%0Adocker&cleanup_work=on");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->Header("Location"), "/?ok=rui.ok.saved");
  runnercfg::Settings s = stored();
  EXPECT_EQ(s.Name, "Host 1");
  EXPECT_EQ(s.Concurrency, 1);
  EXPECT_EQ(s.MaxImages, 20);
  EXPECT_EQ(s.CPUs, 1.5);
  EXPECT_EQ(s.MemoryMB, 0);
  EXPECT_EQ(s.PruneCacheGB, 0);
  EXPECT_EQ(s.PullPolicy, "if-not-present");
  EXPECT_TRUE(s.CleanupWork);
  EXPECT_FALSE(s.PruneDangling);
  EXPECT_FALSE(s.CacheDirectories);
  EXPECT_FALSE(s.AdoptJobs);  // a check box left out of the form is off
  EXPECT_EQ(s.Labels, (std::vector<std::string>{"gpu", "linux", "docker"}));
  EXPECT_EQ(applied_, 1);
}

TEST_F(ConsoleTest, SettingsFormCheckBoxesTurnTheirSwitchesOnAndOff) {
  start();
  const std::string base = "concurrency=1&max_images=20&pull_policy=never";
  struct Box {
    const char* field;
    bool runnercfg::Settings::*value;
  } boxes[] = {{"cache_directories", &runnercfg::Settings::CacheDirectories},
               {"adopt_jobs", &runnercfg::Settings::AdoptJobs}};
  for (const Box& box : boxes) {
    SCOPED_TRACE(box.field);
    for (bool on : {true, false, true}) {
      auto r = post("/settings", base + (on ? std::string("&") + box.field + "=on" : ""));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->Header("Location"), "/?ok=rui.ok.saved");
      EXPECT_EQ(stored().*box.value, on);
    }
  }
}

TEST_F(ConsoleTest, RefusedFormValueRedirectsWithProblemAndStoresNothing) {
  start();
  struct Case {
    std::string body, location;
  };
  std::vector<Case> cases = {
      // Each limit field is named by its own message.
      {"concurrency=2&cpus=abc", "/?err=rui.err.limitCpus"},
      {"concurrency=2&cpus=513", "/?err=rui.err.limitCpus"},
      {"concurrency=2&memory_mb=-64", "/?err=rui.err.limitMemory"},
      {"concurrency=2&pids_limit=1.5", "/?err=rui.err.limitPids"},
      {"concurrency=2&max_disk_gb=x", "/?err=rui.err.limitDisk"},
      {"concurrency=2&prune_cache_gb=-1", "/?err=rui.err.limitPruneCache"},
      {"concurrency=2&job_timeout_min=-5", "/?err=rui.err.limitTimeout"},
      {"concurrency=2&memory_mb=32", "/?err=rui.err.memory"},
      {"concurrency=0", "/?err=rui.err.concurrency"},
      {"concurrency=x", "/?err=rui.err.concurrency"},
      // Location as sent: the problem query-escaped (ErrKey checks the encoding).
      {"concurrency=2&labels=ok+-bad", "/?err=rui.err.label%7C-bad"},
  };
  for (const auto& c : cases) {
    auto r = post("/settings", c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Header("Location"), c.location) << c.body;
  }
  EXPECT_FALSE(std::filesystem::exists(file_->Path()));
  EXPECT_EQ(applied_, 0);
  auto page = cli_->Get("/?err=rui.err.label%7C-bad&lang=de", session());
  ASSERT_TRUE(page);
  EXPECT_NE(
      page->body.find("<p class=\"flash bad\">" + base::EscapeHTML(i18n::T("de", "rui.err.label", "-bad"))),
      std::string::npos);

  // The message also stands under the field it belongs to, tied to it.
  struct Field {
    std::string err, input, open;
  };
  const std::vector<Field> fields = {
      {"rui.err.limitCpus", "name=\"cpus\"", ""},
      {"rui.err.memory", "name=\"memory_mb\"", ""},
      {"rui.err.label%7C-bad", "name=\"labels\"", ""},
      {"rui.err.presetDockerfile%7Cteam%2Fx", "name=\"dockerfile\"", "<details class=\"rui-add\" open>"},
      {"rui.err.presetEmpty%7Cteam%2Fx", "name=\"image\"", "<details class=\"rui-add\" open>"},
  };
  for (const auto& f : fields) {
    auto r = cli_->Get(("/?err=" + f.err), session());
    ASSERT_TRUE(r);
    const std::string& b = r->body;
    const size_t input = b.find(f.input);
    ASSERT_NE(input, std::string::npos) << f.err;
    const size_t tag = b.rfind('<', input);
    const std::string element = b.substr(tag, b.find('>', input) - tag);
    const size_t described = element.find("aria-describedby=\"err-");
    ASSERT_NE(described, std::string::npos) << f.err << ": " << element;
    EXPECT_NE(element.find("aria-invalid=\"true\""), std::string::npos) << element;
    const std::string id = element.substr(described + 18, element.find('"', described + 18) - described - 18);
    const size_t msg = b.find("<small class=\"rui-err\" id=\"" + id + "\">");
    EXPECT_GT(msg, input) << f.err;
    EXPECT_EQ(b.find("aria-invalid"), tag + element.find("aria-invalid")) << "one field only: " << f.err;
    if (!f.open.empty()) {
      EXPECT_NE(b.find(f.open), std::string::npos) << f.err;
    }
  }
}

TEST_F(ConsoleTest, FormsNeedTheFormToken) {
  start();
  auto r = cli_->Post("/pause", session(), "x=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "csrf\n");
  auto anon = cli_->Post("/pause", "csrf=" + uiFormToken(kToken), "application/x-www-form-urlencoded");
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->status, 303);
  EXPECT_EQ(anon->Header("Location"), "/login");
  EXPECT_FALSE(std::filesystem::exists(file_->Path()));
  auto viaBearer = cli_->Post("/pause", bearer(), "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(viaBearer);
  EXPECT_EQ(viaBearer->Header("Location"), "/?ok=rui.ok.paused");
  EXPECT_TRUE(stored().Paused);
}

// With the session cookie, a page of another origin (SameSite=Strict lets
// one on any port of 127.0.0.1 send it) can neither pause nor resume the
// runner; the console's own pages and Bearer scripts can.
TEST_F(ConsoleTest, PauseFromAnotherOriginIsRefused) {
  start();
  const std::string self = "http://127.0.0.1:" + std::to_string(console_->Port());
  auto with = [](Headers h, Headers more) {
    h.insert(more.begin(), more.end());
    return h;
  };
  const std::vector<Headers> foreign = {
      {{"Origin", "http://evil.example"}},
      {{"Origin", "http://127.0.0.1:1"}},
      {{"Referer", "http://evil.example/x"}},
  };
  for (const auto& f : foreign) {
    auto api = cli_->Post("/api/pause", with(session(), f), "", "application/json");
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status, 403);
    auto form = cli_->Post("/pause", with(session(), f), "csrf=" + uiFormToken(kToken),
                           "application/x-www-form-urlencoded");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 403);
  }
  EXPECT_FALSE(std::filesystem::exists(file_->Path()));

  auto own = cli_->Post("/api/pause", with(session(), {{"Origin", self}}), "", "application/json");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
  EXPECT_TRUE(stored().Paused);
  auto ownForm = cli_->Post("/resume", with(session(), {{"Origin", self}}), "csrf=" + uiFormToken(kToken),
                            "application/x-www-form-urlencoded");
  ASSERT_TRUE(ownForm);
  EXPECT_EQ(ownForm->Header("Location"), "/?ok=rui.ok.resumed");
  EXPECT_FALSE(stored().Paused);
  auto script =
      cli_->Post("/api/pause", with(bearer(), {{"Origin", "http://evil.example"}}), "", "application/json");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_TRUE(stored().Paused);
}

// The status hook may hand over the server URL as configured; the page and
// the API show it without its credentials.
TEST_F(ConsoleTest, ServerCredentialsAreNeverShown) {
  start("", "https://alice:pa55w0rd@forge.example");
  auto page = cli_->Get("/", session());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body.find("pa55w0rd"), std::string::npos);
  EXPECT_EQ(page->body.find("alice"), std::string::npos);
  EXPECT_NE(page->body.find("<a href=\"https://forge.example\">https://***@forge.example</a>"),
            std::string::npos);
  auto api = cli_->Get("/api/status", bearer());
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 200);
  EXPECT_EQ(nlohmann::json::parse(api->body)["status"]["server_url"], "https://***@forge.example")
      << api->body;
}

TEST_F(ConsoleTest, PresetsAddReplaceDeleteAndRecommendKeepsOtherFields) {
  start();
  ASSERT_TRUE(post("/settings", "name=n1&concurrency=3&labels=a&pull_policy=never&job_timeout_min=30"));
  auto add = post("/presets", "name=Team%2FTools&image=alpine%3A3&note=+hi+");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->Header("Location"), "/?ok=rui.ok.preset");
  ASSERT_TRUE(post("/presets", "name=team%2Ftools&image=busybox"));
  ASSERT_TRUE(post("/presets", "name=a%2Fb&image=x"));
  auto s = stored();
  ASSERT_EQ(s.Presets.size(), 2u);
  EXPECT_EQ(s.Presets[0].Name, "a/b");
  EXPECT_EQ(s.Presets[1].Name, "team/tools");
  EXPECT_EQ(s.Presets[1].Image, "busybox");
  auto bad = post("/presets", "name=tools&image=x");
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->Header("Location").starts_with("/?err=rui.err.preset%7Ctools%7C"))
      << bad->Header("Location");
  auto del = post("/presets/delete", "name=nothing");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->Header("Location"), "/?ok=rui.ok.presetDeleted");
  ASSERT_TRUE(post("/presets/delete", "name=a%2Fb"));
  auto rec = post("/recommend", "");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Header("Location"), "/?ok=rui.ok.recommended");
  s = stored();
  EXPECT_EQ(s.Name, "n1");
  EXPECT_EQ(s.Labels, std::vector<std::string>{"a"});
  EXPECT_EQ(s.PullPolicy, "never");
  EXPECT_EQ(s.JobTimeoutMin, 30);
  ASSERT_EQ(s.Presets.size(), 1u);
  EXPECT_EQ(s.Presets[0].Name, "team/tools");
}

TEST_F(ConsoleTest, PageEscapesJobValuesAndShowsState) {
  start();
  runnercfg::JobInfo j;
  j.ID = 7;
  j.Name = "<script>alert(\"x\")</script>";
  j.Project = "g/'p'";
  j.Image = "img\"<b>";
  j.URL = "javascript:alert(1)";
  jobs_.Start(j);
  ASSERT_TRUE(post("/pause", ""));
  auto r = cli_->Get("/", session());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const std::string& b = r->body;
  EXPECT_EQ(b.find("<script>alert"), std::string::npos);
  EXPECT_NE(b.find("#7 &lt;script&gt;alert(&#34;x&#34;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(b.find("<code>img&#34;&lt;b&gt;</code>"), std::string::npos);
  EXPECT_NE(b.find("g/&#39;p&#39;"), std::string::npos);
  EXPECT_EQ(b.find("javascript:"), std::string::npos);
  EXPECT_NE(b.find("rui-badge warn\">" + base::EscapeHTML(i18n::T("en", "rui.state.draining"))),
            std::string::npos);
  EXPECT_NE(b.find("action=\"/resume\""), std::string::npos);
  jobs_.Finish(7, "failed");
  auto after = cli_->Get("/", session());
  ASSERT_TRUE(after);
  EXPECT_NE(after->body.find("rui-badge warn\">" + base::EscapeHTML(i18n::T("en", "rui.state.paused"))),
            std::string::npos);
  EXPECT_NE(after->body.find("<span class=\"rui-st failed\">"), std::string::npos);

  auto api = cli_->Get("/api/jobs", bearer());
  ASSERT_TRUE(api);
  EXPECT_EQ(api->body.find('<'), std::string::npos);
  EXPECT_NE(api->body.find("\\u003cscript\\u003e"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(api->body)["recent"][0]["name"], j.Name);
}

TEST_F(ConsoleTest, APISettingsPutMergeRules) {
  start("de");
  ASSERT_TRUE(post("/settings", "name=keep&concurrency=3&labels=x+y"));
  struct Case {
    std::string name, body;
    int status;
    std::string error;
  };
  std::vector<Case> cases = {
      {"empty", "", 400, "invalid JSON"},
      {"not JSON", "{nope", 400, "invalid JSON"},
      {"string for integer", "{\"concurrency\":\"4\"}", 400, "invalid JSON"},
      {"fraction for integer", "{\"concurrency\":2.5}", 400, "invalid JSON"},
      {"validation in English", "{\"concurrency\":0}", 422, i18n::T("en", "rui.err.concurrency")},
      {"label argument", "{\"labels\":[\"-x\"]}", 422, i18n::T("en", "rui.err.label", "-x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = cli_->Put("/api/settings", bearer(), c.body, "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(nlohmann::json::parse(r->body), nlohmann::json({{"error", c.error}}));
  }
  EXPECT_EQ(stored().Concurrency, 3);

  auto paused =
      cli_->Put("/api/settings", bearer(), "{\"PAUSED\":true} trailing garbage", "application/json");
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->status, 200);
  auto s = nlohmann::json::parse(paused->body);
  EXPECT_EQ(s["paused"], true);
  EXPECT_EQ(s["name"], "keep");
  EXPECT_EQ(s["concurrency"], 3);
  EXPECT_EQ(s["labels"], nlohmann::json({"x", "y"}));

  auto lists = cli_->Put("/api/settings", bearer(),
                         "{\"labels\":null,\"name\":null,\"presets\":[{\"name\":\"z/z\",\"image\":\"a\"},"
                         "{\"name\":\"b/b\",\"image\":\"c\"}]}",
                         "application/json");
  ASSERT_TRUE(lists);
  s = nlohmann::json::parse(lists->body);
  EXPECT_TRUE(s["labels"].is_null());
  EXPECT_EQ(s["name"], "keep");
  EXPECT_EQ(s["presets"][0]["name"], "b/b");
  EXPECT_EQ(s["presets"][1]["name"], "z/z");

  // The first value must end within 1 MiB; a long body after it is not read.
  std::string big = "{\"name\":\"" + std::string(kAPIMaxBody, 'a') + "\"}";
  auto tooBig = cli_->Put("/api/settings", bearer(), big, "application/json");
  ASSERT_TRUE(tooBig);
  EXPECT_EQ(tooBig->status, 400);
  EXPECT_EQ(tooBig->body, "{\"error\":\"invalid JSON\"}\n");
  std::string overServerCap = "{\"max_images\":5}" + std::string((3 << 20), ' ');
  auto early = cli_->Put("/api/settings", bearer(), overServerCap, "application/json");
  ASSERT_TRUE(early);
  EXPECT_EQ(early->status, 200);
  EXPECT_EQ(stored().MaxImages, 5);
  std::string hugeValue = "[" + std::string(3 << 20, '1') + "]";
  auto huge = cli_->Put("/api/settings", bearer(), hugeValue, "application/json");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 400);
  EXPECT_EQ(huge->body, "{\"error\":\"invalid JSON\"}\n");
}

TEST_F(ConsoleTest, APIStatusJobsPause) {
  start();
  auto jobs = cli_->Get("/api/jobs", bearer());
  ASSERT_TRUE(jobs);
  EXPECT_EQ(jobs->body, "{\"active\":[],\"recent\":null,\"safe_to_upgrade\":true}\n");
  runnercfg::JobInfo a;
  a.ID = 1;
  jobs_.Start(a);
  a.ID = 2;
  jobs_.Start(a);
  auto p = cli_->Post("/api/pause", bearer(), "", "text/plain");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->body, "{\"active_jobs\":2,\"paused\":true,\"safe_to_upgrade\":false}\n");
  auto st = cli_->Get("/api/status", bearer());
  ASSERT_TRUE(st);
  auto v = nlohmann::ordered_json::parse(st->body);
  std::vector<std::string> keys;
  for (const auto& [k, val] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"active_jobs", "hardware", "paused", "recommended",
                                            "safe_to_upgrade", "status"}));
  EXPECT_EQ(v["paused"], true);
  EXPECT_EQ(v["status"]["name"], "build-1");
  auto head = cli_->Head("/api/status", bearer());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  jobs_.Finish(1, "success");
  jobs_.Finish(2, "success");
  auto resume = cli_->Post("/api/resume", session(), "", "text/plain");
  ASSERT_TRUE(resume);
  EXPECT_EQ(resume->body, "{\"active_jobs\":0,\"paused\":false,\"safe_to_upgrade\":true}\n");
  EXPECT_FALSE(stored().Paused);
}

}  // namespace
}  // namespace vantrel::console

namespace vantrel::console {
namespace {

TEST_F(ConsoleTest, OverviewPartsMatchThePageInTheViewersLanguage) {
  start();
  runnercfg::JobInfo j;
  j.ID = 9;
  j.Name = "<b>build</b>";
  jobs_.Start(j);
  auto page = cli_->Get("/?lang=de", session());
  ASSERT_TRUE(page);
  Headers german = session();
  german.begin()->second += "; lang=de";
  auto r = cli_->Get("/api/overview", german);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.find('<'), std::string::npos);  // markup only inside escaped strings
  const auto got = nlohmann::json::parse(r->body);
  EXPECT_EQ(got["lang"], "de");
  EXPECT_EQ(got["active_jobs"], 1);
  std::vector<std::string> names;
  for (const auto& [name, html] : got["parts"].items()) {
    names.push_back(name);
    const std::string part = html.get<std::string>();
    EXPECT_TRUE(part.starts_with("<")) << name;
    EXPECT_NE(part.find("data-live=\"" + name + "\""), std::string::npos) << name;
    // Each part is the very element the page holds (the jobs' durations
    // may have grown by a second between the two requests).
    if (name != "jobs") {
      EXPECT_NE(page->body.find(part), std::string::npos) << name << ": " << part;
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"badge", "banner", "jobs", "status", "upgrade"}));
  EXPECT_NE(got["parts"]["upgrade"].get<std::string>().find(i18n::T("de", "rui.activeOne")),
            std::string::npos);
  EXPECT_NE(got["parts"]["jobs"].get<std::string>().find("&lt;b&gt;build"), std::string::npos);

  auto anon = cli_->Get("/api/overview");
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->status, 401);
}

}  // namespace
}  // namespace vantrel::console

namespace vantrel::console {
namespace {

// A body over the server's limit is refused (413) only where the route
// needs it and only once the sender is known.
TEST_F(ConsoleTest, LongBodiesMeetTheGateBeforeTheLimit) {
  start();
  const std::string big(kUIMaxBody + 1, 'a');
  struct Case {
    std::string what, path;
    Headers headers;
    int status;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"pause reads no body", "/api/pause", bearer(), 200, ""},
      {"resume reads no body", "/api/resume", bearer(), 200, ""},
      {"no credentials: 401 first", "/api/resume", {}, 401, ""},
      {"no credentials on a form: sign in first", "/settings", {}, 303, "/login"},
      {"signed in, the form needs its body", "/settings", session(), 413, ""},
      {"sign-in is open to all", "/login", {}, 413, ""},
  };
  for (const auto& c : cases) {
    auto r = cli_->Post(c.path, c.headers, big, "application/x-www-form-urlencoded");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_EQ(r->Header("Location"), c.location) << c.what;
  }
  EXPECT_FALSE(stored().Paused);  // paused, then resumed
}

}  // namespace
}  // namespace vantrel::console
