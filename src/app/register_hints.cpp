#include "app/register_hints.h"

#include <string_view>

#include "apppaths/apppaths.h"
#include "base/format.h"

namespace vantrel::app {

namespace {

bool plainShellChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_./-:@%+=,").find(c) != std::string_view::npos;
}

// Whether `path` lies at or below `dir` (both absolute, "/" separated).
bool within(const std::string& path, const std::string& dir) {
  return path == dir || (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

}  // namespace

std::string ShellWord(const std::string& text) {
  bool plain = !text.empty();
  for (char c : text) plain = plain && plainShellChar(c);
  if (plain) return text;
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string RegisterHints(const config::Config& cfg, const std::string& config_path) {
  const config::Config loaded = config::ApplyDefaults(cfg);
  const bool service = apppaths::SystemService() && config_path == apppaths::ConfigFile();
  const std::string flag = config_path == apppaths::ConfigFile() ? "" : " --config " + ShellWord(config_path);
  const std::string token_cmd = (service ? "sudo " : "") + std::string("vantrel-runner ui-token") + flag;

  std::string out;
  if (loaded.ui_listen == "off") {
    out += "web UI: off (ui_listen is \"off\")\n";
  } else {
    // Fixed text: operators depend on it; do not reword.
    out += base::Format("web UI: http://%s (admin token: %s)\n", loaded.ui_listen, token_cmd);
  }
  if (!service) {
    out += base::Format("start it with: vantrel-runner run%s\n", flag);
    return out;
  }
  // Fixed text: operators depend on it; do not reword.
  out += "start it with: sudo systemctl enable --now vantrel-runner\n";
  // The unit may write only below the default data directory and the
  // configuration's; a work_dir elsewhere stays read-only until a drop-in
  // adds it.
  if (!cfg.work_dir.empty() && !within(cfg.work_dir, apppaths::DataDir())) {
    out += base::Format(
        "work_dir %s is outside %s: add it to the unit's ReadWritePaths= first (sudo systemctl edit "
        "vantrel-runner)\n",
        cfg.work_dir, apppaths::DataDir());
  }
  return out;
}

}  // namespace vantrel::app
