#include <climits>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/register_hints.h"
#include "base/flags.h"
#include "base/format.h"
#include "config/config.h"
#include "config/version.h"
#include "forge/client.h"
#include "http/http.h"
#include "sys/fs.h"
#include "sys/host.h"

namespace vantrel::app {

namespace {

// The flag wins over the environment. An unset variable gives an empty string, the same as one set
// to nothing, so callers need only test for empty.
std::string envOr(const std::string& value, const char* name) {
  if (!value.empty()) return value;
  const char* env = std::getenv(name);
  return env ? env : "";
}

std::string hostName() { return sys::HostName(); }

// What the server answers; members missing or of another type stay empty.
struct RegisterReply {
  int64_t id = 0;
  std::string name, token, message;
};

// A body that is not a JSON object gives an empty reply, which the caller rejects for its missing
// token, so no separate parse error is needed.
RegisterReply decodeRegisterReply(const std::string& body) {
  RegisterReply r;
  auto j = forge::DecodeReply(body);
  if (!j.ok() || !j->is_object()) return r;
  auto text = [&](const char* key, std::string& out) {
    auto it = j->find(key);
    if (it != j->end() && it->is_string()) out = it->get<std::string>();
  };
  text("name", r.name);
  text("token", r.token);
  text("message", r.message);
  // An id int64 cannot hold stays 0 rather than wrapping to a negative.
  auto id = j->find("id");
  // Only unsigned values can exceed the int64 limit, so only they are compared with it:
  // 9223372036854775807 is taken, 9223372036854775808 leaves the id at 0.
  if (id != j->end() && id->is_number_integer() &&
      (!id->is_number_unsigned() || id->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))) {
    r.id = id->get<int64_t>();
  }
  return r;
}

}  // namespace

base::Error RegisterCommand(std::span<const std::string> args, const Streams& io) {
  base::FlagSet flags("register", io.err);
  std::string url, token, name, config;
  // Fixed texts: operators depend on them; do not reword.
  flags.String("url", &url, "", "Vantrel base URL");
  flags.String("token", &token, "", "registration token from the Vantrel UI");
  flags.String("name", &name, "", "runner name (default: hostname)");
  flags.String("config", &config, config::DefaultConfigPath(), "config file");
  if (auto err = flags.Parse(args); !err.ok()) return err;
  token = envOr(token, "VANTREL_RUNNER_REGISTRATION_TOKEN");
  url = envOr(url, "VANTREL_RUNNER_URL");
  name = envOr(name, "VANTREL_RUNNER_NAME");
  // Fixed text: operators depend on it; do not reword.
  if (url.empty() || token.empty()) return base::Error("--url and --token are required");
  if (name.empty()) name = hostName();

  // Keys the operator set before survive a new registration, each one
  // that can be read, even beside one that cannot.
  config::Config cfg;
  if (auto text = sys::ReadFile(config)) cfg = config::DecodeConfigBestEffort(*text);
  while (!url.empty() && url.back() == '/') url.pop_back();

  http::Request req;
  req.method = "POST";
  req.url = url + "/api/v1/runners/register";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = nlohmann::json{{"name", name}, {"token", token}, {"version", config::kVersion}}.dump();
  auto resp = http::Client().Do(base::Context::Background(), req);
  if (!resp) return resp.error();
  RegisterReply reply = decodeRegisterReply(resp->body);
  if (resp->status != 201 || reply.token.empty()) {
    // Fixed text: operators depend on it; do not reword.
    return base::Errorf("registration failed (%d): %s", resp->status, reply.message);
  }

  cfg.url = url;
  cfg.token = reply.token;
  cfg.name = reply.name;
  if (auto err = sys::MkdirAll(sys::Dir(config), 0755); !err.ok()) return err;
  // The file now holds the runner token: replaced whole and 0600, whatever
  // mode an older file had.
  if (auto err = sys::WriteFileAtomic(config, config + ".tmp", config::EncodeConfig(cfg), 0600); !err.ok())
    return err;
  // Fixed text: operators depend on it; do not reword.
  io.out(base::Format("registered runner %q (id %d); config written to %s\n", reply.name, reply.id, config));
  io.out(RegisterHints(cfg, config));
  return base::Error();
}

}  // namespace vantrel::app
