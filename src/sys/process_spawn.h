#pragma once

#include "sys/fd.h"

// Starting a child process: the low-level half of Run. Internal to base.

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vantrel::sys::internal {

class FeedPipe;  // sys/process_stdin.h

// An owned file descriptor, closed on destruction.
using UniqueFd = sys::UniqueFd;

// "<op>: <LowerErrnoText(errnum)>", for calls without a path.
base::Error SysError(std::string_view op, int errnum);

// Both ends of a new pipe, close-on-exec and numbered 3 or above (so they
// can never collide with the standard descriptors they are moved onto).
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
base::Result<Pipe> MakePipe();

// Opens /dev/null for reading, close-on-exec, numbered 3 or above.
base::Result<UniqueFd> OpenDevNull();

// Sets O_NONBLOCK on `fd`.
base::Error SetNonBlocking(int fd);

// Adds one to the eventfd `eventfd`, waking whoever polls it.
void SignalEventFd(int eventfd);

// The feeder's pipe over `pipe`, our write end: made non-blocking by
// Prepare, which also makes the eventfd that Interrupt signals.
std::unique_ptr<FeedPipe> NewFdFeedPipe(UniqueFd pipe);

struct SpawnSpec {
  std::string path;               // the file to execute
  std::vector<std::string> argv;  // argv[0] first
  std::vector<std::string> envp;  // KEY=VALUE entries, exactly
  std::string dir;                // working directory; empty: ours
  int stdin_fd = -1;              // become the child's 0, 1 and 2
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::vector<int> extra_fds;  // become the child's 3, 4, ... in order
};

// Starts `spec` as a child in a new process group of its own (its pid is
// the group id). The child has only the descriptors 0, 1 and 2 and those of
// `extra_fds` (as 3, 4, ...), an empty signal mask and default
// dispositions for SIGPIPE and SIGXFSZ.
//
// Returns the pid once the program has been executed. When a step in the
// child fails, the child is reaped and the error returned:
// "chdir <dir>: <reason>" or "fork/exec <path>: <reason>".
// Safe to call from many threads at once.
base::Result<pid_t> Spawn(const SpawnSpec& spec);

}  // namespace vantrel::sys::internal
