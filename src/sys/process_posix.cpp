#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/format.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "sys/process_env.h"
#include "sys/process_spawn.h"
#include "sys/process_stdin.h"

// How Run ends, in order:
//  1. The program exits (its pidfd turns readable) or the context is done,
//     in which case the whole process group gets SIGKILL.
//  2. Output is read until both pipes reach end of file. Grandchildren
//     that outlive the program may hold the pipes open: once the program
//     itself has exited, they get kOrphanOutputGrace to finish, then Run
//     stops reading. They are not killed for it after a normal exit (they
//     may be meant to outlive it); after the context is done they are,
//     since the kill goes to the whole group.
//  3. The program is reaped. It stays a zombie until then, which keeps its
//     pid, and so the group id, from being reused while we may still kill
//     the group.

namespace vantrel::sys {

using base::Context;
using base::DeadlineClock;
using base::Error;
using base::Errorf;
using base::Format;
using base::Registration;
using base::Result;

namespace {

using internal::UniqueFd;

constexpr auto kOrphanOutputGrace = std::chrono::seconds(1);
constexpr size_t kReadChunk = 64 * 1024;

// Checks the working directory up front, for a clearer error than the
// child could give.
Error checkDir(const std::string& dir) {
  if (dir.empty()) return Error();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return OsError("chdir", dir, errno);
  if (!S_ISDIR(st.st_mode)) return OsError("chdir", dir, ENOTDIR);
  return Error();
}

// Where one output pipe's data goes.
struct OutputStream {
  UniqueFd fd;  // our read end; closed at end of file
  const Writer* writer = nullptr;
  std::string* capture = nullptr;
  size_t limit = 0;

  void Put(std::string_view data) const {
    if (writer != nullptr && *writer) {
      (*writer)(data);
      return;
    }
    size_t room = limit - std::min(limit, capture->size());
    capture->append(data.substr(0, room));
  }
};

// One started child and the descriptors Run watches.
class Supervisor {
 public:
  Supervisor(const Context& ctx, pid_t pid, UniqueFd pidfd, UniqueFd wake, std::vector<OutputStream> outputs,
             internal::StdinFeeder* feeder)
      : ctx_(ctx),
        pid_(pid),
        pidfd_(std::move(pidfd)),
        wake_(std::move(wake)),
        outputs_(std::move(outputs)),
        feeder_(feeder) {}

  // Runs steps 1 and 2 above. Returns whether our kill ended the program.
  bool Watch();
  // Step 3. Call once, after Watch.
  Exit Reap(bool killed);

 private:
  void killGroup();
  void readFrom(OutputStream& out);
  bool anyOutputOpen() const;

  const Context& ctx_;
  pid_t pid_;
  UniqueFd pidfd_;
  UniqueFd wake_;  // eventfd: the context is done, or the stdin reader failed
  std::vector<OutputStream> outputs_;
  internal::StdinFeeder* feeder_;
  std::vector<char> buf_ = std::vector<char>(kReadChunk);
  bool group_killed_ = false;
};

void Supervisor::killGroup() {
  if (group_killed_) return;
  group_killed_ = true;
  ::kill(-pid_, SIGKILL);
}

bool Supervisor::anyOutputOpen() const {
  return std::any_of(outputs_.begin(), outputs_.end(), [](const OutputStream& o) { return o.fd.valid(); });
}

void Supervisor::readFrom(OutputStream& out) {
  ssize_t n = ::read(out.fd.get(), buf_.data(), buf_.size());
  if (n > 0) {
    out.Put(std::string_view(buf_.data(), static_cast<size_t>(n)));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    out.fd.Reset();
  }
}

bool Supervisor::Watch() {
  bool exited = false;
  bool killed = false;
  DeadlineClock::time_point stop_reading_at{};
  std::vector<pollfd> fds;
  for (;;) {
    if (exited && (!anyOutputOpen() || DeadlineClock::now() >= stop_reading_at)) return killed;

    fds.clear();
    for (const auto& out : outputs_) fds.push_back({out.fd.get(), POLLIN, 0});  // -1 is skipped
    fds.push_back({exited ? -1 : pidfd_.get(), POLLIN, 0});
    fds.push_back({group_killed_ ? -1 : wake_.get(), POLLIN, 0});
    int timeout = -1;
    if (exited) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(stop_reading_at - DeadlineClock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) continue;  // EINTR (or ENOMEM: retry)

    const pollfd& exit_fd = fds[outputs_.size()];
    const pollfd& wake_fd = fds[outputs_.size() + 1];
    if (exit_fd.fd >= 0 && exit_fd.revents != 0) {
      exited = true;
      stop_reading_at = DeadlineClock::now() + kOrphanOutputGrace;
    }
    if (wake_fd.fd >= 0 && wake_fd.revents != 0) {
      uint64_t count;
      ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
      (void)ignored;
      if (ctx_.Done() || (feeder_ != nullptr && !feeder_->ReaderError().ok())) {
        if (!exited) killed = ctx_.Done();
        killGroup();
      }
    }
    for (size_t i = 0; i < outputs_.size(); ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0) readFrom(outputs_[i]);
    }
  }
}

Exit Supervisor::Reap(bool killed) {
  outputs_.clear();  // late writers get EPIPE rather than block
  Exit exit;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r == pid_ && WIFEXITED(status)) {
    exit.code = WEXITSTATUS(status);
  } else if (r == pid_ && WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
    exit.killed = killed && exit.signal == SIGKILL;
  }
  return exit;
}

// Descriptors for the child's 0, 1 and 2 (and its extra inputs) and our
// ends of them.
struct Plumbing {
  UniqueFd child_in, child_out, child_err;
  UniqueFd stdin_write;  // invalid when stdin is /dev/null
  UniqueFd out_read, err_read;
  std::vector<UniqueFd> extra_read, extra_write;  // one pair per extra input
};

Result<Plumbing> makePlumbing(const Command& cmd) {
  Plumbing p;
  if (!cmd.stdin_data.empty() || cmd.stdin_reader) {
    auto in = internal::MakePipe();
    if (!in) return in.error();
    p.child_in = std::move(in->read);
    p.stdin_write = std::move(in->write);
  } else {
    auto null = internal::OpenDevNull();
    if (!null) return null.error();
    p.child_in = std::move(null).value();
  }
  auto out = internal::MakePipe();
  if (!out) return out.error();
  p.out_read = std::move(out->read);
  p.child_out = std::move(out->write);
  if (!cmd.merge_output) {
    auto err = internal::MakePipe();
    if (!err) return err.error();
    p.err_read = std::move(err->read);
    p.child_err = std::move(err->write);
  }
  for (size_t i = 0; i < cmd.extra_inputs.size(); ++i) {
    auto pipe = internal::MakePipe();
    if (!pipe) return pipe.error();
    p.extra_read.push_back(std::move(pipe->read));
    p.extra_write.push_back(std::move(pipe->write));
  }
  for (const UniqueFd* fd : {&p.out_read, &p.err_read}) {
    if (fd->valid()) {
      if (Error e = internal::SetNonBlocking(fd->get()); !e.ok()) return e;
    }
  }
  return p;
}

}  // namespace

Result<Exit> Run(const Context& ctx, const Command& cmd) {
  if (Error err = ctx.Err(); !err.ok()) return err;
  if (cmd.program.empty()) return Error("exec: no command");
  if (Error err = CheckCommandText(cmd); !err.ok()) return err;

  internal::SpawnSpec spec;
  spec.envp = internal::ChildEnv(cmd);
  spec.path = cmd.program;
  if (cmd.program.find('/') == std::string::npos) {
    auto found = LookPath(cmd.program, internal::PathOf(spec.envp));
    if (!found) return found.error();
    spec.path = std::move(found).value();
  }
  if (Error err = checkDir(cmd.dir); !err.ok()) return err;
  spec.dir = cmd.dir;
  spec.argv.reserve(cmd.args.size() + 1);
  spec.argv.push_back(cmd.program);
  spec.argv.insert(spec.argv.end(), cmd.args.begin(), cmd.args.end());

  auto plumbing = makePlumbing(cmd);
  if (!plumbing) return plumbing.error();
  Plumbing& p = *plumbing;
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return internal::SysError("eventfd", errno);

  spec.stdin_fd = p.child_in.get();
  spec.stdout_fd = p.child_out.get();
  spec.stderr_fd = cmd.merge_output ? p.child_out.get() : p.child_err.get();
  for (const auto& fd : p.extra_read) spec.extra_fds.push_back(fd.get());
  auto started = internal::Spawn(spec);
  if (!started) return started.error();
  const pid_t pid = *started;
  p.child_in.Reset();
  p.child_out.Reset();
  p.child_err.Reset();
  p.extra_read.clear();  // else a feeder never sees the child go

  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) {
    Error err = internal::SysError("pidfd_open", errno);
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err;
  }

  auto signal_wake = [fd = wake.get()] { internal::SignalEventFd(fd); };
  std::unique_ptr<internal::StdinFeeder> feeder;
  if (p.stdin_write.valid()) {
    feeder = std::make_unique<internal::StdinFeeder>(internal::NewFdFeedPipe(std::move(p.stdin_write)),
                                                     cmd.stdin_data, cmd.stdin_reader, signal_wake);
  }
  static const Reader kNoReader;
  std::vector<std::unique_ptr<internal::StdinFeeder>> extra_feeders;
  for (size_t i = 0; i < p.extra_write.size(); ++i) {
    extra_feeders.push_back(std::make_unique<internal::StdinFeeder>(
        internal::NewFdFeedPipe(std::move(p.extra_write[i])), cmd.extra_inputs[i], kNoReader, signal_wake));
  }
  Error start_err = feeder ? feeder->Start() : Error();
  for (auto& f : extra_feeders) {
    if (start_err.ok()) start_err = f->Start();
  }
  if (!start_err.ok()) {
    ::kill(-pid, SIGKILL);
    feeder.reset();
    extra_feeders.clear();
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return start_err;
  }

  Exit exit;
  std::vector<OutputStream> outputs;
  outputs.push_back({std::move(p.out_read), &cmd.on_stdout, &exit.out, cmd.capture_limit});
  if (!cmd.merge_output)
    outputs.push_back({std::move(p.err_read), &cmd.on_stderr, &exit.err, cmd.capture_limit});

  Registration on_done = ctx.OnDone(signal_wake);
  Supervisor supervisor(ctx, pid, std::move(pidfd), std::move(wake), std::move(outputs), feeder.get());
  bool killed = supervisor.Watch();
  on_done.Reset();  // before the eventfd closes with the supervisor
  if (feeder) feeder->Stop();
  for (auto& f : extra_feeders) f->Stop();
  Exit status = supervisor.Reap(killed);
  exit.code = status.code;
  exit.signal = status.signal;
  exit.killed = status.killed;
  if (feeder) {
    if (Error err = feeder->ReaderError(); !err.ok()) return Errorf("stdin: %w", err);
  }
  return exit;
}

Result<std::string> AddExtraInput(Command& cmd, std::string data) {
  std::string path = Format("/dev/fd/%d", 3 + static_cast<int>(cmd.extra_inputs.size()));
  cmd.extra_inputs.push_back(std::move(data));
  cmd.extra_input_paths.push_back(path);
  return path;
}

}  // namespace vantrel::sys
