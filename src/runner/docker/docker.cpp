#include "runner/docker/docker.h"

#include <stdlib.h>
#include <string.h>

#include <cstring>

#include "base/format.h"
#include "base/strings.h"
#include "sys/host.h"

namespace vantrel::runner::docker {

std::vector<std::string> InfoArgs(Flavour f) {
  if (f == Flavour::kPodman) return {"version", "--format", "{{.Server.Version}}"};
  return {"info", "--format", "{{.ServerVersion}}"};
}
std::vector<std::string> InspectArgs(const std::string& ref) {
  return {"image", "inspect", "--format", "{{.Id}}\n{{range .RepoDigests}}{{.}}\n{{end}}", ref};
}
std::vector<std::string> InspectIDArgs(const std::string& ref) {
  return {"image", "inspect", "--format", "{{.Id}}", ref};
}
std::vector<std::string> PullArgs(const std::string& image) { return {"pull", "--quiet", image}; }
std::vector<std::string> BuildArgs(const std::string& ref, const std::string& context_dir) {
  // --force-rm: the classic builder otherwise keeps the container of a
  // failed step, and every failed preset build would leave one behind.
  return {"build", "--force-rm", "--label", std::string(kPresetLabel) + "=true", "-t", ref, context_dir};
}
std::vector<std::string> NetworkCreateArgs(const std::string& name, const std::string& runner_id) {
  return {"network", "create", "--label", RunnerLabel(runner_id), name};
}
std::vector<std::string> NetworkRmArgs(const std::string& name) { return {"network", "rm", name}; }
std::vector<std::string> RmArgs(const std::string& name, Flavour f) {
  if (f == Flavour::kPodman) return {"rm", "-f", "-t", "0", name};
  return {"rm", "-f", name};
}
std::vector<std::string> ImageRmArgs(const std::string& image) { return {"image", "rm", image}; }
std::vector<std::string> ImagePruneArgs(std::chrono::seconds older_than) {
  std::vector<std::string> args = {"image", "prune", "-f", "--filter", std::string("label!=") + kPresetLabel};
  // The daemon reads a Go duration as that long before its own clock, so
  // the runner's clock does not matter.
  if (older_than.count() > 0) {
    args.insert(args.end(), {"--filter", base::Format("until=%ds", older_than.count())});
  }
  return args;
}
std::vector<std::string> ContainerInspectArgs(const std::string& name) {
  return {"container", "inspect", "--format",
          base::Format("{{.Id}} {{index .Config.Labels %q}}", kRunnerLabel), name};
}
std::vector<std::string> LogsArgs(const std::string& name) { return {"logs", name}; }
std::vector<std::string> ContainerRecordArgs(const std::string& name) {
  return {"container", "inspect", name};
}
std::vector<std::string> LogsFollowArgs(const std::string& id) { return {"logs", "--follow", id}; }
std::vector<std::string> WaitArgs(const std::string& id) { return {"wait", id}; }
std::vector<std::string> StartArgs(const std::string& id) { return {"start", id}; }
std::vector<std::string> NetworkInspectArgs(const std::string& name) {
  return {"network", "inspect", "--format", base::Format("{{.Id}} {{index .Labels %q}}", kRunnerLabel), name};
}
std::vector<std::string> LabelledContainersArgs(const std::string& runner_id) {
  return {"ps", "-a", "-q", "--no-trunc", "--filter", "label=" + RunnerLabel(runner_id)};
}
std::vector<std::string> LabelledNetworksArgs(const std::string& runner_id, Flavour f) {
  if (f == Flavour::kPodman) {
    return {
        "network", "ls", "--no-trunc", "--format", "{{.ID}}", "--filter", "label=" + RunnerLabel(runner_id)};
  }
  return {"network", "ls", "-q", "--no-trunc", "--filter", "label=" + RunnerLabel(runner_id)};
}
std::vector<std::string> PodmanRootlessArgs() { return {"info", "--format", "{{.Host.Security.Rootless}}"}; }
std::vector<std::string> SecurityOptionsArgs() { return {"info", "--format", "{{json .SecurityOptions}}"}; }
std::string RunnerLabel(const std::string& runner_id) { return std::string(kRunnerLabel) + "=" + runner_id; }

// Names the host's Docker client reads itself: a job that could set them
// in the client's environment would change how the client runs on the
// host (which daemon it talks to, which certificates and credentials it
// uses, which files it reads or runs). How the list was found:
//  - the Docker CLI 28.2 itself: `strings $(command -v docker) | grep -o
//    'DOCKER_[A-Z_]*' | sort -u`, checked against the strings around each
//    hit (Go packs its strings without separators); whole families of
//    related names (DOCKER_CLI_*, DOCKER_TLS*, ...) go by prefix, so that
//    a later client adding one to a family is covered;
//  - the plugins the client starts: BUILDX_*, BUILDKIT_*;
//  - libraries inside the client, found the same way: the Go runtime
//    (GODEBUG, GOGC, GOMAXPROCS, GOMEMLIMIT, GOTRACEBACK, GORACE) and
//    standard library (proxies and REQUEST_METHOD, SSL_CERT_*, HOME, PATH,
//    TMPDIR, TZ, ZONEINFO, the resolver's LOCALDOMAIN, RES_OPTIONS and
//    HOSTALIASES), XDG_* of its home-directory lookup, OpenTelemetry
//    (OTEL_*), gRPC (GRPC_*, some of which name files it reads), protobuf,
//    and the terminal handling (TERM, COLUMNS, LANG, LC_*, NO_COLOR,
//    CLICOLOR*, RUNEWIDTH_EASTASIAN);
//  - the C library and dynamic loader, for a dynamically linked client:
//    glibc's list of unsafe variables (LD_*, GCONV_PATH, GETCONF_DIR,
//    GLIBC_TUNABLES, HOSTALIASES, LOCALDOMAIN, LOCPATH, MALLOC_*, NIS_PATH,
//    NLSPATH, RESOLV_HOST_CONF, RES_OPTIONS, TMPDIR, TZDIR);
//  - a shell, for an operator whose configured client is a wrapper
//    script: BASH_ENV, ENV, IFS, CDPATH, SHELLOPTS, BASHOPTS, PS4,
//    exported functions (BASH_FUNC_*), SHELL;
//  - Podman 4.3 as the client, found the same way in podman and the
//    programs it starts (conmon, the OCI runtime, netavark, slirp4netns):
//    the containers libraries' configuration and storage (CONTAINERS_*,
//    the rootless re-exec's _CONTAINERS_*, STORAGE_DRIVER, STORAGE_OPTS,
//    REGISTRIES_CONFIG_PATH, REGISTRY_AUTH_FILE), remote connections
//    (CONTAINER_HOST, CONTAINER_CONNECTION, CONTAINER_SSHKEY, SSH_AUTH_SOCK),
//    PODMAN_*, BUILDAH_*, CNI_*, NETAVARK_*, CONMON_*, the runtime's sync
//    pipes (OCI_*), systemd's NOTIFY_SOCKET, LISTEN_* and DBUS_*. A file
//    named by CONTAINERS_CONF, for one, may name hooks and a runtime that
//    the client then runs on the host.
// Every other name, DOCKER_-prefixed ones included, is the job's alone.
bool ClientReservedName(std::string_view name) {
  static constexpr std::string_view kExact[] = {
      // Docker CLI
      "DOCKER_API_VERSION",
      "DOCKER_AUTH_CONFIG",
      "DOCKER_BUILDKIT",
      "DOCKER_CERT_PATH",
      "DOCKER_CONFIG",
      "DOCKER_CONTEXT",
      "DOCKER_CUSTOM_HEADERS",
      "DOCKER_DEFAULT_PLATFORM",
      "DOCKER_HIDE_LEGACY_COMMANDS",
      "DOCKER_HOST",
      // Go runtime and standard library, protobuf, terminal handling
      "GODEBUG",
      "GOGC",
      "GOMAXPROCS",
      "GOMEMLIMIT",
      "GOTRACEBACK",
      "GORACE",
      "GOLANG_PROTOBUF_REGISTRATION_CONFLICT",
      "HTTP_PROXY",
      "HTTPS_PROXY",
      "NO_PROXY",
      "ALL_PROXY",
      "http_proxy",
      "https_proxy",
      "no_proxy",
      "all_proxy",
      "REQUEST_METHOD",
      "SSL_CERT_FILE",
      "SSL_CERT_DIR",
      "HOME",
      "PATH",
      "TMPDIR",
      "TZ",
      "ZONEINFO",
      "TERM",
      "COLUMNS",
      "LANG",
      "NO_COLOR",
      "CLICOLOR",
      "CLICOLOR_FORCE",
      "RUNEWIDTH_EASTASIAN",
      // C library and dynamic loader
      "GCONV_PATH",
      "GETCONF_DIR",
      "GLIBC_TUNABLES",
      "HOSTALIASES",
      "LOCALDOMAIN",
      "LOCPATH",
      "NIS_PATH",
      "NLSPATH",
      "RESOLV_HOST_CONF",
      "RES_OPTIONS",
      "TZDIR",
      // a wrapper script's shell
      "BASH_ENV",
      "ENV",
      "IFS",
      "CDPATH",
      "SHELLOPTS",
      "BASHOPTS",
      "PS4",
      "SHELL",
      // Podman and the programs it starts
      "STORAGE_DRIVER",
      "STORAGE_OPTS",
      "REGISTRIES_CONFIG_PATH",
      "REGISTRY_AUTH_FILE",
      "SSH_AUTH_SOCK",
      "NOTIFY_SOCKET",
  };
  static constexpr std::string_view kPrefixes[] = {
      "DOCKER_CLI_",
      "DOCKER_COMPLETION_",
      "DOCKER_CONTENT_TRUST",
      "DOCKER_TLS",
      "BUILDX_",
      "BUILDKIT_",
      "OTEL_",
      "GRPC_",
      "XDG_",
      "LC_",
      "LD_",
      "MALLOC_",
      "BASH_FUNC_",
      "CONTAINERS_",
      "_CONTAINERS_",
      "CONTAINER_",
      "PODMAN_",
      "BUILDAH_",
      "CNI_",
      "NETAVARK_",
      "CONMON_",
      "OCI_",
      "LISTEN_",
      "DBUS_",
  };
  for (auto n : kExact) {
    if (name == n) return true;
  }
  for (auto p : kPrefixes) {
    if (name.substr(0, p.size()) == p) return true;
  }
  return false;
}

namespace {

// Why `name` cannot be a container variable's name as it is; empty when
// it can.
std::string_view badNameReason(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (!base::ValidUTF8(name)) return "it is not UTF-8";
  for (unsigned char c : name) {
    if (c == '\n' || c == '\r') return "it holds a line break";
    if (c < 0x20 || c == 0x7f) return "it holds a control character";
    if (c == ' ') return "it holds white space";
    if (c == '=') return "it holds \"=\"";
    if (c == '*') return "it holds \"*\"";
  }
  // Unicode's white space beyond ASCII and the byte-order mark, in UTF-8:
  // the client trims what it takes for white space (and a leading
  // byte-order mark) off an env file's line.
  static constexpr std::string_view kOthers[] = {
      "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
      "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff"};
  for (auto other : kOthers) {
    if (name.find(other) != std::string_view::npos) return "it holds white space";
  }
  // The C1 controls, U+0080 to U+009F.
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const auto next = static_cast<unsigned char>(name[i + 1]);
    if (lead == 0xc2 && next >= 0x80 && next <= 0x9f) return "it holds a control character";
  }
  return {};
}

}  // namespace

base::Error CheckVariable(std::string_view name, std::string_view value) {
  if (auto reason = badNameReason(name); !reason.empty()) {
    return base::Errorf("variable %q: not a valid name (%s)", name, reason);
  }
  if (base::HasNul(value)) return base::Errorf("variable %s: a value with a NUL byte cannot be passed", name);
  if (!ClientReservedName(name)) return base::Error();
  // An env file holds one NAME=value per line, in UTF-8.
  if (value.find('\n') != std::string_view::npos || value.find('\r') != std::string_view::npos) {
    return base::Errorf("variable %s: a multi-line value cannot be passed to the container", name);
  }
  if (!base::ValidUTF8(value)) {
    return base::Errorf("variable %s: a value that is not UTF-8 cannot be passed to the container", name);
  }
  return base::Error();
}

std::string ProcessErrorText(const sys::Exit& exit) {
  if (exit.signal != 0) {
    return "signal: " + sys::SignalText(exit.signal);
  }
  return base::Format("exit status %d", exit.code);
}

Invocation LogsInvocation(const std::string& name) {
  Invocation inv;
  inv.args = LogsArgs(name);
  return inv;
}

base::Error ExitError(const Invocation& inv, const sys::Exit& exit) {
  if (exit.ok() && !exit.killed) return base::Error();
  std::string text;
  if (!inv.stream) {
    text = std::string(base::TrimSpace(inv.error_text == ErrorText::kCombined ? exit.out : exit.err));
  }
  if (text.empty()) text = ProcessErrorText(exit);
  return base::Error(std::move(text));
}

}  // namespace vantrel::runner::docker
