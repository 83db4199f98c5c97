#include "runner/exec.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "base/format.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "runner/docker.h"

namespace vantrel::runner {

base::Result<std::string> execOut(const base::Context& ctx, const std::string& program,
                                  const std::vector<std::string>& args) {
  base::Command cmd;
  cmd.program = program.empty() ? "git" : program;
  cmd.args = args;
  cmd.env = base::Environ();
  auto exit = base::Run(ctx, cmd);
  if (!exit) return exit.error();
  if (exit->ok()) return std::move(exit->out);
  std::string text(base::TrimSpace(exit->err));
  if (text.empty()) text = docker::ProcessErrorText(*exit);
  return base::Error(std::move(text));
}

void removeContainer(const std::string& docker, const std::string& name) {
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(30));
  docker::Invocation inv;
  inv.program = docker;
  inv.args = docker::RmArgs(name);
  (void)docker::Run(ctx, inv);
  cancel();
}

namespace {

// Makes every directory below `dir` (and itself) 0755, not following links.
void makeWritable(const std::string& dir) {
  std::error_code ec;
  ::chmod(dir.c_str(), 0755);
  std::filesystem::recursive_directory_iterator it(dir, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  for (auto end = std::filesystem::recursive_directory_iterator(); !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      ::chmod(it->path().string().c_str(), 0755);
    }
  }
}

}  // namespace

base::Error clearWorkDir(const std::string& dir) {
  if (!base::RemoveAll(dir)) return base::Error();
  makeWritable(dir);
  if (!base::RemoveAll(dir)) return base::Error();
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string aside =
      base::Format("%s.stale-%d", dir, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  if (::rename(dir.c_str(), aside.c_str()) != 0) return base::OsError("rename", dir, errno);
  std::thread([aside] { (void)base::RemoveAll(aside); }).detach();
  return base::Error();
}

}  // namespace vantrel::runner
