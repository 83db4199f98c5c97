#include "config/config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdlib>

#include "apppaths/apppaths.h"
#include "base/format.h"
#include "base/strings.h"
#include "sys/fs.h"

namespace vantrel::config {

namespace {

std::string nodeKind(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Sequence:
      return "!!seq";
    case YAML::NodeType::Map:
      return "!!map";
    default:
      return "!!str";
  }
}

base::Error typeError(const YAML::Node& n, std::string_view into) {
  std::string what = nodeKind(n);
  if (n.IsScalar()) what += " `" + n.Scalar() + "`";
  return base::Errorf("yaml: line %d: cannot unmarshal %s into %s", n.Mark().line + 1, what, into);
}

base::Error readText(const YAML::Node& n, std::string& out) {
  if (n.IsNull()) return base::Error();
  if (!n.IsScalar()) return typeError(n, "string");
  out = n.Scalar();
  return base::Error();
}

base::Error readInt(const YAML::Node& n, int64_t& out) {
  if (n.IsNull()) return base::Error();
  if (!n.IsScalar()) return typeError(n, "int");
  int64_t v = 0;
  if (!YAML::convert<int64_t>::decode(n, v)) return typeError(n, "int");
  out = v;
  return base::Error();
}

}  // namespace

const std::string& DefaultConfigPath() {
  static const std::string path = [] {
    const char* env = std::getenv("VANTREL_RUNNER_CONFIG");
    std::string_view trimmed = env ? base::TrimSpace(env) : std::string_view();
    return trimmed.empty() ? apppaths::ConfigFile() : std::string(trimmed);
  }();
  return path;
}

namespace {

// Whether a value that cannot be read fails the whole file or only loses
// its own key.
enum class BadValue { fail, skip };

// A NUL byte is not allowed anywhere in a YAML stream, and yaml-cpp does
// not refuse it: it reads the byte as a backslash, so "a<NUL>bc" loads as
// "a\bc" with a backspace. The file is refused at that byte instead.
base::Error refuseNulByte(std::string_view yaml_text) {
  const size_t at = yaml_text.find('\0');
  if (at == std::string_view::npos) return base::Error();
  const auto line =
      std::count(yaml_text.begin(), yaml_text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
  return base::Errorf("yaml: line %d: a NUL byte is not allowed", line);
}

base::Result<Config> decode(const std::string& yaml_text, BadValue bad) {
  Config cfg;
  if (auto err = refuseNulByte(yaml_text); !err.ok()) return err;
  YAML::Node root;
  try {
    root = YAML::Load(yaml_text);
  } catch (const YAML::Exception& e) {
    return base::Errorf("yaml: line %d: %s", e.mark.line + 1, e.msg);
  }
  if (!root || root.IsNull()) return cfg;
  if (!root.IsMap()) return typeError(root, "config");
  struct Key {
    const char* name;
    std::string* text;
    int64_t* number;
  };
  const Key keys[] = {
      {"url", &cfg.url, nullptr},
      {"token", &cfg.token, nullptr},
      {"name", &cfg.name, nullptr},
      {"docker", &cfg.docker, nullptr},
      {"git", &cfg.git, nullptr},
      {"work_dir", &cfg.work_dir, nullptr},
      {"network", &cfg.network, nullptr},
      {"concurrency", nullptr, &cfg.concurrency},
      {"ui_listen", &cfg.ui_listen, nullptr},
      {"language", &cfg.language, nullptr},
      {"log_spool_limit_mb", nullptr, &cfg.log_spool_limit_mb},
      {"metrics_listen", &cfg.metrics_listen, nullptr},
      {"prune_dangling_age_s", nullptr, &cfg.prune_dangling_age_s},
  };
  auto yamlError = [](const YAML::Exception& e) {
    return base::Errorf("yaml: line %d: %s", e.mark.line + 1, e.msg);
  };
  try {
    for (const auto& entry : root) {
      base::Error err;
      try {
        if (!entry.first.IsScalar()) continue;
        for (const Key& k : keys) {
          if (entry.first.Scalar() == k.name) {
            err = k.text ? readText(entry.second, *k.text) : readInt(entry.second, *k.number);
          }
        }
      } catch (const YAML::Exception& e) {
        err = yamlError(e);
      }
      if (!err.ok() && bad == BadValue::fail) return err;
    }
  } catch (const YAML::Exception& e) {
    if (bad == BadValue::fail) return yamlError(e);
  }
  return cfg;
}

}  // namespace

base::Result<Config> DecodeConfig(const std::string& yaml_text) { return decode(yaml_text, BadValue::fail); }

Config DecodeConfigBestEffort(const std::string& yaml_text) {
  auto cfg = decode(yaml_text, BadValue::skip);
  return cfg ? std::move(*cfg) : Config();
}

namespace {

// True when a plain YAML scalar with this text would read as something
// other than a string (a boolean, null or a number in YAML 1.1 or 1.2),
// so it must be quoted to stay a string for every reader.
// Whether `v` is well-formed UTF-8 without control characters: only such
// a value can stand as a plain YAML scalar and read back the same.
bool plainSafe(std::string_view v) {
  for (char c : v) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return base::ValidUTF8(v);
}

bool needsQuotes(const std::string& v) {
  if (v.empty() || !plainSafe(v)) return true;
  YAML::Node plain = YAML::Load(v);
  bool b;
  if (!plain.IsScalar() || plain.Scalar() != v || YAML::convert<bool>::decode(plain, b)) return true;
  static const char* kSpecial[] = {"~",   "null", "Null", "NULL", "y",  "Y",  "n",  "N",   "yes", "Yes",
                                   "YES", "no",   "No",   "NO",   "on", "On", "ON", "off", "Off", "OFF"};
  for (const char* s : kSpecial) {
    if (v == s) return true;
  }
  double d;
  int64_t i;
  return YAML::convert<double>::decode(plain, d) || YAML::convert<int64_t>::decode(plain, i);
}

}  // namespace

std::string EncodeConfig(const Config& cfg) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  auto text = [&](const char* key, const std::string& v) {
    out << YAML::Key << key << YAML::Value;
    bool quote = false;
    try {
      quote = needsQuotes(v);
    } catch (const YAML::Exception&) {
      quote = true;
    }
    if (quote) out << YAML::DoubleQuoted;
    out << v;
  };
  text("url", cfg.url);
  text("token", cfg.token);
  text("name", cfg.name);
  text("docker", cfg.docker);
  text("git", cfg.git);
  text("work_dir", cfg.work_dir);
  text("network", cfg.network);
  out << YAML::Key << "concurrency" << YAML::Value << cfg.concurrency;
  text("ui_listen", cfg.ui_listen);
  text("language", cfg.language);
  // The runner's own keys beyond the registration set are written only
  // when the operator set them, so `register` keeps them.
  if (cfg.log_spool_limit_mb != 0)
    out << YAML::Key << "log_spool_limit_mb" << YAML::Value << cfg.log_spool_limit_mb;
  if (!cfg.metrics_listen.empty()) text("metrics_listen", cfg.metrics_listen);
  if (cfg.prune_dangling_age_s != 0)
    out << YAML::Key << "prune_dangling_age_s" << YAML::Value << cfg.prune_dangling_age_s;
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

Config ApplyDefaults(Config cfg) {
  if (cfg.docker.empty()) cfg.docker = "docker";
  if (cfg.git.empty()) cfg.git = "git";
  if (cfg.work_dir.empty()) cfg.work_dir = apppaths::DataDir();
  if (cfg.network.empty()) cfg.network = "bridge";
  if (cfg.concurrency < 1) cfg.concurrency = 1;
  if (cfg.ui_listen.empty()) cfg.ui_listen = "127.0.0.1:8765";
  while (!cfg.url.empty() && cfg.url.back() == '/') cfg.url.pop_back();
  return cfg;
}

namespace {

// Every text of the file becomes a path, a program, an argument, a listen
// address, a URL or a header on the host, where a NUL byte would cut it
// short and a line break in the token would start another header.
base::Error checkTexts(const Config& c) {
  const std::pair<const char*, const std::string*> texts[] = {
      {"url", &c.url},           {"token", &c.token},
      {"name", &c.name},         {"docker", &c.docker},
      {"git", &c.git},           {"work_dir", &c.work_dir},
      {"network", &c.network},   {"ui_listen", &c.ui_listen},
      {"language", &c.language}, {"metrics_listen", &c.metrics_listen},
  };
  for (const auto& [key, value] : texts) {
    if (base::HasNul(*value)) return base::Errorf("%s holds a NUL byte", key);
  }
  if (c.token.find_first_of("\r\n") != std::string::npos) return base::Error("token holds a line break");
  return base::Error();
}

}  // namespace

base::Result<Config> LoadConfig(const std::string& path) {
  auto text = sys::ReadFile(path);
  if (!text) return text.error();
  auto cfg = DecodeConfig(*text);
  if (!cfg) return cfg.error();
  Config c = ApplyDefaults(std::move(*cfg));
  if (c.url.empty() || c.token.empty()) {
    // Fixed text: operators depend on it; do not reword.
    return base::Errorf("%s: url and token are required; run vantrel-runner register first", path);
  }
  if (auto err = checkTexts(c); !err.ok()) return base::Errorf("%s: %w", path, err);
  return c;
}

}  // namespace vantrel::config
