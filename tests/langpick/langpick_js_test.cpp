// Runs assets/langpick.js in headless Chromium against the real picker
// markup and checks how the menu opens, closes and moves focus. Skipped
// when no Chromium is installed.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "langpick/picker.h"

// Starts a headless browser on a generated page that holds the German picker, then compares a log
// of what the picker's script did with a fixed transcript. The test finds the browser, writes the
// page, has the browser dump the finished DOM to a file and cuts the log out of that dump. The
// driver script writes its log into the page itself, so the DOM dump is the one channel by which
// results come back. Where there is no POSIX process API, a test of the same name reports itself
// as skipped.
extern char** environ;
#endif

namespace vantrel::langpick {
namespace {

#if !defined(_WIN32)
namespace fs = std::filesystem;

// Directories are tried in PATH order and the three names within each directory, so an earlier
// directory wins over a preferred name. With PATH unset the search covers /usr/bin and /bin.
std::optional<fs::path> findChromium() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
      const fs::path candidate = fs::path(dir) / name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return std::nullopt;
}

// Runs `argv` with standard output into `outFile`; false when it could not
// start, failed, or ran longer than a minute (then it is killed).
bool runTo(const std::vector<std::string>& argv, const fs::path& outFile) {
  // posix_spawn wants a null-terminated array of char pointers. The pointers borrow from argv,
  // which must stay unchanged until the spawn has returned.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Browser diagnostics are dropped, so a failed run leaves no message beyond the false result.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The program is taken as a path, with no PATH search, which is why the caller passes the full
  // name. Failure comes back as the return value, not through errno.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs, so the loop polls every 20 ms until
  // it ends or the deadline passes. After the kill, a blocking wait reaps the child so that no
  // zombie stays behind.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Drives the first picker on the page and records, after each step, the
// menu state, aria-expanded, the focused element (toggle, item index or -1)
// and whether the key's default action was cancelled.
constexpr std::string_view kDriver = R"js(
var out = [];
var root = document.querySelector('[data-langpick]');
var btn = root.querySelector('.langpick-btn');
var menu = root.querySelector('.langpick-menu');
var items = menu.querySelectorAll('button');
function focusName() {
  var a = document.activeElement;
  return a === btn ? 'toggle' : String(Array.prototype.indexOf.call(items, a));
}
function log(step, extra) {
  out.push(step + ': ' + (menu.hidden ? 'closed' : 'open') + ' ' +
           btn.getAttribute('aria-expanded') + ' ' + focusName() + (extra || ''));
}
function key(k) {
  var e = new KeyboardEvent('keydown', {key: k, bubbles: true, cancelable: true});
  (document.activeElement || document.body).dispatchEvent(e);
  return e.defaultPrevented ? ' cancelled' : '';
}
log('load');
btn.focus(); log('key while closed', key('ArrowDown'));
btn.click(); log('click toggle');
log('down', key('ArrowDown'));
log('down', key('ArrowDown'));
log('down wraps', key('ArrowDown'));
log('up wraps', key('ArrowUp'));
log('up', key('ArrowUp'));
btn.focus(); log('down from toggle', key('ArrowDown'));
btn.focus(); log('up from toggle', key('ArrowUp'));
log('other key', key('a'));
log('escape', key('Escape'));
btn.click(); btn.click(); out.push('second click: ' + (menu.hidden ? 'closed' : 'open') + ' ' +
                                   btn.getAttribute('aria-expanded'));
btn.click(); menu.click(); out.push('click in menu: ' + (menu.hidden ? 'closed' : 'open'));
btn.focus(); document.getElementById('outside').click(); log('click outside');
out.push('items: ' + items.length);
document.getElementById('result').textContent = out.join('\n');
)js";

// The page is in German, so the menu offers the other three languages and the item indexes run
// from 0 to 2.
TEST(LangpickScript, OpensClosesAndMovesFocus) {
  const std::optional<fs::path> chromium = findChromium();
  if (!chromium) GTEST_SKIP() << "no Chromium on PATH; the picker script is not exercised";

  const fs::path dir = fs::path(::testing::TempDir()) / "langpick_js";
  // Leftovers of an earlier run, the browser profile among them, must not influence this one.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path script = fs::path(VANTREL_SOURCE_DIR) / "assets" / "langpick.js";
  ASSERT_TRUE(fs::exists(script)) << script;

  // The order matters: the picker and the result element come before the scripts that look them
  // up, and the picker script loads before the driver. If the driver throws before its last line,
  // the text stays "not run" and the comparison fails. The temporary stream closes at the end of
  // the statement, so the file is complete before the browser opens it.
  std::ofstream(dir / "page.html") << "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
                                   << "<p id=\"outside\">outside</p>" << HTML("de", "/lang", "/", "", "")
                                   << "<pre id=\"result\">not run</pre><script src=\"file://"
                                   << script.string() << "\"></script><script>" << kDriver
                                   << "</script></body></html>";

  const fs::path dom = dir / "dom.html";
  ASSERT_TRUE(
      runTo({chromium->string(), "--headless", "--no-sandbox", "--disable-gpu",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--no-first-run", "--disable-dev-shm-usage", "--user-data-dir=" + (dir / "profile").string(),
             "--dump-dom", "file://" + (dir / "page.html").string()},
            dom))
      << "chromium failed";
  std::ifstream in(dom);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto start = text.find("<pre id=\"result\">");
  ASSERT_NE(start, std::string::npos) << text;
  const auto body = start + std::string_view("<pre id=\"result\">").size();
  const std::string result = text.substr(body, text.find("</pre>", body) - body);

  // Down moves 0, 1, 2 and back to 0, and up goes from 0 to 2 and then 1. From the toggle, down
  // enters at the first item and up at the last. Keys the menu does not act on keep their default
  // action, hence no "cancelled" for the arrow while closed or for "a".
  EXPECT_EQ(result,
            "load: closed false -1\n"
            "key while closed: closed false toggle\n"
            "click toggle: open true 0\n"
            "down: open true 1 cancelled\n"
            "down: open true 2 cancelled\n"
            "down wraps: open true 0 cancelled\n"
            "up wraps: open true 2 cancelled\n"
            "up: open true 1 cancelled\n"
            "down from toggle: open true 0 cancelled\n"
            "up from toggle: open true 2 cancelled\n"
            "other key: open true 2\n"
            "escape: closed false toggle cancelled\n"
            "second click: closed false\n"
            "click in menu: open\n"
            "click outside: closed false toggle\n"
            "items: 3");
  // Reached even when the comparison fails, since EXPECT_EQ does not return. A failed ASSERT above
  // leaves the directory in place.
  fs::remove_all(dir);
}
#else
TEST(LangpickScript, OpensClosesAndMovesFocus) {
  GTEST_SKIP() << "POSIX only: Chromium is started with posix_spawn and the page loaded from a file:// path";
}
#endif

}  // namespace
}  // namespace vantrel::langpick
