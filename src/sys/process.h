#pragma once

// Child processes: run a program from an argument list (never through a
// shell) with an explicit environment, capture or stream its output, and
// on cancellation kill its whole process group and reap it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vantrel::sys {

// Receives output as it arrives. Called from the runner's own thread, one
// call at a time per Command.
using Writer = std::function<void(std::string_view)>;

// Supplies standard input piecewise: returns the next chunk, an empty
// string at the end, or an error that aborts the run.
using Reader = std::function<base::Result<std::string>()>;

struct Command {
  // Program name or path. A name without "/" is looked up on PATH (the
  // PATH of `env` when it has one, else the runner's own).
  std::string program;
  std::vector<std::string> args;  // arguments after the program name
  // The child's complete environment as KEY=VALUE entries. When
  // inherit_env is set, the runner's own environment comes first and
  // entries of `env` replace or add to it.
  std::vector<std::string> env;
  bool inherit_env = false;
  std::string dir;  // working directory; empty: the runner's own

  // Standard input: `stdin_data` as a whole, or `stdin_reader` piecewise;
  // /dev/null when neither is set.
  std::string stdin_data;
  Reader stdin_reader;

  // Further inputs, added with AddExtraInput: the child reads entry i as a
  // file through extra_input_paths[i]. On POSIX systems that is
  // "/dev/fd/<3 + i>", the read end of a pipe inherited as that
  // descriptor; on Windows a named pipe with a random name that only this
  // user may open, once. Either way the bytes never touch the disk, and a
  // child that reads them late, partly or not at all cannot block Run
  // (each pipe is fed from a thread of its own).
  std::vector<std::string> extra_inputs;
  std::vector<std::string> extra_input_paths;

  // Output routing. Unset writers capture into Exit::out / Exit::err.
  // With merge_output, standard error goes wherever standard output goes
  // (one ordered stream).
  Writer on_stdout;
  Writer on_stderr;
  bool merge_output = false;
  // Captured output beyond this many bytes per stream is dropped (the
  // child is not blocked).
  size_t capture_limit = 64 << 20;
};

struct Exit {
  int code = -1;        // exit status when it exited normally, else -1
  int signal = 0;       // the signal that ended it, else 0
  bool killed = false;  // killed by us because the context was done
  std::string out;      // captured standard output (or merged output)
  std::string err;      // captured standard error
  bool ok() const { return code == 0; }
};

// Runs `cmd` to its end. Returns an error only when the program could not
// be started (not found, not executable, bad directory; or `ctx` was done
// already: then ctx.Err() and nothing is started) or the stdin reader
// failed ("stdin: <its error>"; the process group is killed then); a
// non-zero exit is reported in Exit. When `ctx` is done first, the process
// group receives SIGKILL, is reaped, and Exit::killed is set.
//
// Output is read until the pipes reach end of file. Descendants that
// outlive the program itself and keep its output open are given one more
// second, then Run stops reading and returns; they are not killed for it.
// A stdin reader call in progress is waited for before Run returns.
// Thread-safe: any number of Runs may proceed at once.
base::Result<Exit> Run(const base::Context& ctx, const Command& cmd);

// Fails when the program name, an argument, an environment entry or the
// directory of `cmd` holds a NUL byte: the child would see only the text
// before it. The error names the argument's position or the entry's name,
// never an entry's value. Run checks this before it starts anything.
base::Error CheckCommandText(const Command& cmd);

// Looks `name` up like a shell: a name with "/" is checked as it is,
// otherwise each directory of `path` in turn. Returns the path of the first
// executable regular file, or the error
// "exec: \"<name>\": executable file not found in $PATH". For a name with
// "/" the error gives the reason instead: "exec: \"/x\": permission denied",
// "...: is a directory" or "...: stat /x: no such file or directory". An
// empty entry of `path` stands for the current directory ("./<name>").
base::Result<std::string> LookPath(std::string_view name,
                                   std::optional<std::string_view> path = std::nullopt);

// Adds `data` as the next extra input of `cmd` and returns the path the
// child reads it through (an argument for the child, such as an env file).
base::Result<std::string> AddExtraInput(Command& cmd, std::string data);

// The runner's own environment as KEY=VALUE entries.
std::vector<std::string> Environ();

}  // namespace vantrel::sys
