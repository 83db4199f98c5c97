// The console's request handling, from the bytes on the wire to the bytes
// written back: the HTTP/1.1 reader, the shell (sign-in, cookies, language,
// the language picker's return path), the router, the settings forms and
// the JSON API, all through the functions the server calls.
//
// Credentials cannot be guessed, so the input may name them: "@TOKEN@",
// "@SESSION@" and "@CSRF@" become the console token, a valid session
// cookie value and the form token. Invariants:
//   - without the token or a session the settings are never written;
//   - every answer carries the security headers;
//   - a redirect never leaves the console (no "//host", "\", control bytes).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "console/handler.h"
#include "console/httpwire.h"
#include "console/mac.h"
#include "console/server.h"
#include "console/shell.h"
#include "fuzz/fuzz_check.h"
#include "runnercfg/settings_file.h"
#include "runnercfg/tracker.h"
#include "sys/tempdir.h"

namespace vc = vantrel::console;
namespace rc = vantrel::runnercfg;

namespace {

const std::string kToken = "vrui_00112233445566778899aabbccddeeff00112233445566778899aabb";

// The request bytes, handed out in one piece; what is written is kept.
class MemoryWire : public vc::WireSource {
 public:
  explicit MemoryWire(std::string in) : in_(std::move(in)) {}
  bool Fill(std::string& buf, std::chrono::steady_clock::time_point) override {
    if (given_) return false;
    buf += in_;
    given_ = true;
    return true;
  }
  bool Write(std::string_view data, std::chrono::steady_clock::time_point) override {
    out_.append(data);
    return true;
  }

 private:
  std::string in_;
  std::string out_;
  bool given_ = false;
};

struct Fixture {
  vantrel::sys::TempDir dir;
  std::unique_ptr<rc::File> file;
  rc::Tracker tracker;
  int applied = 0;
  std::shared_ptr<const vc::WebUI> ui;

  Fixture() {
    FUZZ_CHECK(dir.Create("vantrel-fuzz-console-").ok(), "cannot create the scratch directory");
    file = std::make_unique<rc::File>(dir.path() + "/settings.json");
    auto h = std::make_shared<vc::Handler>();
    h->File = file.get();
    h->Default = rc::Defaults(2);
    h->Tracker = &tracker;
    h->WorkDir = dir.path();
    h->Status = [] {
      rc::Status st;
      st.Name = "fuzz";
      st.Online = true;
      return st;
    };
    h->Apply = [this](const rc::Settings&) {
      ++applied;
      return vantrel::base::Error();
    };
    h->Detect = [](const std::string&) { return rc::Hardware{}; };
    // A canceled context: a wrong login token does not wait its half second.
    auto [ctx, cancel] = vantrel::base::Context::WithCancel(vantrel::base::Context::Background());
    cancel();
    vc::UIOptions opts;
    opts.mounts = {vc::MountHandler(h)};
    opts.ctx = ctx;
    ui = vc::newWebUI(kToken, vc::Config{.url = "https://forge.example", .ui_listen = "127.0.0.1:8765"},
                      std::move(opts));
  }
};

void replaceAll(std::string& s, std::string_view from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

void checkResponse(const vc::Response& res) {
  FUZZ_CHECK(res.status >= 100 && res.status <= 599, "a status outside 100..599");
  for (const auto& [name, value] : vc::uiSecurityHeaders()) {
    FUZZ_CHECK(res.Header(name) == value, "a security header is missing");
  }
  if (!res.HasHeader("Location")) return;
  const std::string loc = res.Header("Location");
  FUZZ_CHECK(loc.starts_with("/") && !loc.starts_with("//"), "a redirect leaves the console");
  for (char c : loc) {
    const auto b = static_cast<unsigned char>(c);
    FUZZ_CHECK(b >= 0x20 && b != 0x7F && c != '\\', "a redirect holds a control byte or a backslash");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fx;
  std::string wire(reinterpret_cast<const char*>(data), size);
  const bool credentialed =
      wire.find("@TOKEN@") != std::string::npos || wire.find("@SESSION@") != std::string::npos;
  replaceAll(wire, "@TOKEN@", kToken);
  replaceAll(wire, "@SESSION@", vc::uiSessionValue(kToken));
  replaceAll(wire, "@CSRF@", vc::uiFormToken(kToken));

  std::error_code ec;
  std::filesystem::remove(fx.dir.path() + "/settings.json", ec);
  fx.applied = 0;

  MemoryWire conn(std::move(wire));
  vc::WireReader reader(conn);
  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  // A few pipelined requests at most: each costs a settings save or a page.
  for (int i = 0; i < 4; ++i) {
    vc::ParsedRequest in =
        vc::readRequest(reader, vc::RequestDeadlines{.headers = far, .whole = far}, vc::kUIMaxBody, conn);
    if (in.outcome == vc::ParseOutcome::closed) break;
    if (in.outcome == vc::ParseOutcome::refused) {
      FUZZ_CHECK(in.refusal.status >= 400 && in.refusal.status <= 599,
                 "a refusal that is not an error status");
      vc::writeRefusal(conn, in.refusal, vc::uiSecurityHeaders(), far);
      break;
    }
    in.req.remote_addr = "127.0.0.1";
    vc::Response res;
    fx.ui->ServeHTTP(in.req, res, vc::BodyInfo{.truncated = in.truncated});
    checkResponse(res);
    if (!vc::writeResponse(conn, in.req, res, in.close_after, far) || in.close_after) break;
  }
  if (!credentialed) {
    FUZZ_CHECK(!std::filesystem::exists(fx.dir.path() + "/settings.json"),
               "settings written without sign-in");
    FUZZ_CHECK(fx.applied == 0, "settings applied without sign-in");
  }
  return 0;
}
