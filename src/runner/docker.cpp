/*
 * Builds argument lists for the Docker client and runs it with a job's variables attached. Run
 * sorts the variables by ClientReservedName: ordinary ones travel in the client's environment and
 * appear as "-e NAME", reserved ones go through a temporary env file. It then splices those flags
 * into the caller's arguments, starts the process and turns the outcome into either its output or
 * an error text. PingDocker uses the same path to probe the daemon.
 */
#include "runner/docker.h"

#include <stdlib.h>
#include <string.h>

#include <cstring>

#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/tempdir.h"

namespace vantrel::runner::docker {

std::vector<std::string> InfoArgs() { return {"info", "--format", "{{.ServerVersion}}"}; }
// Prints the image ID on the first line and then one repository digest per line; an image without
// digests yields no digest lines.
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
  return {"build", "--force-rm", "-t", ref, context_dir};
}
std::vector<std::string> NetworkCreateArgs(const std::string& name) { return {"network", "create", name}; }
std::vector<std::string> NetworkRmArgs(const std::string& name) { return {"network", "rm", name}; }
std::vector<std::string> RmArgs(const std::string& name) { return {"rm", "-f", name}; }
std::vector<std::string> ImageRmArgs(const std::string& image) { return {"image", "rm", image}; }
// -f skips the confirmation prompt, which a client run without a terminal could not answer.
std::vector<std::string> ImagePruneArgs() { return {"image", "prune", "-f"}; }

bool ClientReservedName(std::string_view name) {
  static constexpr std::string_view kExact[] = {
      "PATH",        "HOME",        "TMPDIR",      "USER",        "SHELL",       "IFS",
      "GODEBUG",     "GOGC",        "GOMAXPROCS",  "GOMEMLIMIT",  "GOTRACEBACK", "SSL_CERT_FILE",
      "SSL_CERT_DIR", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",    "ALL_PROXY",   "http_proxy",
      "https_proxy", "no_proxy",    "all_proxy",   "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
  };
  static constexpr std::string_view kPrefixes[] = {"LD_", "DOCKER_", "BUILDKIT_", "BUILDX_", "MALLOC_",
                                                   "GLIBC_", "OTEL_"};
  for (auto n : kExact) {
    if (name == n) return true;
  }
  for (auto p : kPrefixes) {
    // substr clamps, so a name shorter than the prefix just compares unequal. The match is
    // case-sensitive: "LD_PRELOAD" is reserved, "ld_preload" is not.
    if (name.substr(0, p.size()) == p) return true;
  }
  return false;
}

std::string ProcessErrorText(const base::Exit& exit) {
  if (exit.signal != 0) {
    const char* what = ::strsignal(exit.signal);
    std::string text = what ? what : "unknown signal";
    // Lowercases the copied text, so "Killed" reads "signal: killed". The cast to unsigned char
    // matters because tolower is undefined for negative values.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return "signal: " + text;
  }
  return base::Format("exit status %d", exit.code);
}

base::Result<std::string> Run(const base::Context& ctx, const Invocation& inv) {
  base::Command cmd;
  cmd.program = inv.program;
  cmd.env = base::Environ();
  std::vector<std::string> env_flags;
  std::string reserved;
  for (const auto& [name, value] : inv.vars) {
    // A name with "=" would put its value on the command line ("-e A=B").
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
      return base::Errorf("variable %q: not a valid name", name);
    }
    if (ClientReservedName(name)) {
      // The env file holds one NAME=value per line, so a line break in the value would start
      // another variable. Values passed with "-e" have no such limit.
      if (value.find('\n') != std::string::npos || value.find('\r') != std::string::npos) {
        return base::Errorf("variable %s: a multi-line value cannot be passed to the container", name);
      }
      reserved += name + "=" + value + "\n";
      continue;
    }
    env_flags.push_back("-e");
    env_flags.push_back(name);
    cmd.env.push_back(name + "=" + value);
  }
  // The env file lives in a private directory for the length of the call.
  base::TempDir env_dir;
  // env_dir is declared outside this block so that the file still exists while the client runs
  // below.
  if (!reserved.empty()) {
    if (auto err = env_dir.Create("vantrel-env-")) return err;
    std::string path = env_dir.path() + "/env";
    if (auto err = base::WriteFile(path, reserved, 0600)) return err;
    env_flags.push_back("--env-file");
    env_flags.push_back(path);
  }
  // Clamped so that a position past the end appends the flags. With args {"run", "--rm", "img"},
  // env_at 1 and the variables FOO and PATH, the client gets: run -e FOO --env-file <path> --rm
  // img. The position must come before the image, since Docker passes whatever follows it to the
  // container.
  size_t at = std::min(inv.env_at, inv.args.size());
  cmd.args.assign(inv.args.begin(), inv.args.begin() + static_cast<std::ptrdiff_t>(at));
  cmd.args.insert(cmd.args.end(), env_flags.begin(), env_flags.end());
  cmd.args.insert(cmd.args.end(), inv.args.begin() + static_cast<std::ptrdiff_t>(at), inv.args.end());
  if (inv.stream) {
    cmd.on_stdout = inv.stream;
    cmd.merge_output = true;
  } else if (inv.error_text == ErrorText::kCombined) {
    cmd.merge_output = true;
  }
  auto exit = base::Run(ctx, cmd);
  if (!exit) return exit.error();
  // A killed client counts as failed even if its exit code is 0.
  if (exit->ok() && !exit->killed) return std::move(exit->out);
  std::string text;
  if (!inv.stream) {
    // With kCombined the streams were merged, so the message is in out; otherwise only standard
    // error is used. Streamed output has already gone to the caller, which leaves just the process
    // status to report.
    text = std::string(base::TrimSpace(inv.error_text == ErrorText::kCombined ? exit->out : exit->err));
  }
  if (text.empty()) text = ProcessErrorText(*exit);
  return base::Error(std::move(text));
}

}  // namespace vantrel::runner::docker

namespace vantrel::runner::docker {

std::string PingDocker(const base::Context& ctx, const std::string& program) {
  std::string name = base::IsBlank(program) ? "docker" : program;
  auto path = base::LookPath(name);
  if (!path) return path.error().Message();
  // The limit keeps an unresponsive daemon from blocking the probe; an earlier end of ctx still
  // applies.
  auto [probe, cancel] = base::Context::WithTimeout(ctx, std::chrono::seconds(3));
  Invocation inv;
  inv.program = name;
  inv.args = InfoArgs();
  inv.error_text = ErrorText::kCombined;
  auto out = Run(probe, inv);
  cancel();
  return out.ok() ? "" : out.error().Message();
}

}  // namespace vantrel::runner::docker
