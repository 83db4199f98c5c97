/*
 * Looks up the first argument in a fixed table and runs the matching handler with the arguments
 * that remain. The handler's error decides the exit status, and text for the user goes through the
 * caller's Streams, so the dispatch itself is not tied to the process's own output. A handler can
 * also ask for a particular status, which is how kStartAgain gets out of Main; StartAgain then
 * replaces the process image.
 */
#include "app/cli.h"

#include <vector>

#include "app/commands.h"
#include "base/flags.h"
#include "config/version.h"
#include "sys/exec.h"
#include "sys/file.h"

namespace vantrel::app {

namespace {

// Standard output and error; what cannot be written is lost.
void writeFd(int fd, std::string_view s) { (void)sys::WriteAll(fd, s, fd == 1 ? "stdout" : "stderr"); }

using Handler = base::Error (*)(std::span<const std::string>, const Streams&);

struct CommandEntry {
  std::string_view word;
  Handler handler;
};

// The command words, compared exactly.
constexpr CommandEntry kCommands[] = {
    {"run", &RunCommand},
    {"register", &RegisterCommand},
    {"ui-token", &UITokenCommand},
};

}  // namespace

Streams Streams::Standard() {
  return {[](std::string_view s) { writeFd(1, s); }, [](std::string_view s) { writeFd(2, s); }};
}

std::string UsageText() {
  // Fixed texts: operators depend on them; do not reword.
  return "usage:\n"
         "  vantrel-runner register --url https://vantrel.example.com --token vtr_reg_... "
         "[--name NAME] [--config PATH]\n"
         "  vantrel-runner run [--config PATH]\n"
         "  vantrel-runner ui-token [--config PATH]   (shows the web UI admin token)\n"
         "  vantrel-runner version";
}

int StartAgain(const std::string& program, std::span<const std::string> args, const Streams& io) {
  // By convention argv[0] is the program's own name, so it goes in front of the arguments.
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  base::Error err = sys::ReplaceProgram(program, argv);
  io.err("vantrel-runner: start again: " + err.Message() + "\n");
  return 1;
}

int Main(std::span<const std::string> args, const Streams& io) {
  if (args.empty()) {
    io.err(UsageText() + "\n");
    return 2;
  }
  const std::string& word = args[0];
  if (word == "version" || word == "--version") {
    io.out(std::string(config::kVersion) + "\n");
    return 0;
  }
  for (const CommandEntry& c : kCommands) {
    if (word != c.word) continue;
    base::Error err = c.handler(args.subspan(1), io);
    if (err.ok()) return 0;
    // Tested before the message is printed, so a requested code passes through without an error
    // line. A code of 256 lies outside the 0 to 255 a process can report, so it cannot be confused
    // with a real status.
    if (const auto* exit = err.As<base::ExitRequest>()) return exit->code;
    // Fixed text: operators depend on it; do not reword.
    io.err("vantrel-runner: " + err.Message() + "\n");
    return 1;
  }
  // Reached only when no table entry matched, since a match returns inside the loop.
  io.err(UsageText() + "\n");
  return 2;
}

}  // namespace vantrel::app
