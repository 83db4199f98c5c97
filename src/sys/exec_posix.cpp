/*
 * Checks the arguments, then replaces the process image through execvp, restoring the SIGHUP
 * action if that call returns.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "sys/exec.h"
#include "sys/fs.h"

namespace vantrel::sys {

base::Error ReplaceProgram(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty() || args.empty()) return base::Error("exec: no program");
  for (const auto& a : args) {
    // execvp reads C strings, so an embedded NUL would silently cut the argument short.
    if (a.find('\0') != std::string::npos)
      return base::Errorf("exec %s: an argument holds a NUL byte", program);
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // An ignored signal stays ignored across exec, while a handled one goes back to its default
  // action.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous {};
  ::sigaction(SIGHUP, &ignore, &previous);
  ::execvp(program.c_str(), argv.data());
  // Saved first, since the sigaction call below may overwrite errno.
  const int err = errno;
  ::sigaction(SIGHUP, &previous, nullptr);
  return OsError("exec", program, err);
}

}  // namespace vantrel::sys
