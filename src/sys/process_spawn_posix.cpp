#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "base/format.h"
#include "sys/errtext.h"
#include "sys/fs.h"
#include "sys/process_spawn.h"

namespace vantrel::sys::internal {

using base::Error;
using base::Format;
using base::Result;

Error SysError(std::string_view op, int errnum) {
  return Error(Format("%s: %s", op, LowerErrnoText(errnum)));
}

namespace {

// Moves a descriptor below 3 (possible when the runner's own standard
// descriptors are closed) to a number of 3 or above.
Result<UniqueFd> aboveStd(UniqueFd fd, const char* what) {
  if (fd.get() >= 3) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return SysError(what, errno);
  return UniqueFd(moved);
}

// A close-on-exec copy of `fd` numbered `min` or above.
Result<UniqueFd> copyAbove(int fd, int min) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, min);
  if (copy < 0) return SysError("fcntl", errno);
  return UniqueFd(copy);
}

// What the child reports through the status pipe when a step fails.
enum class Step : int32_t { kSetpgid, kChdir, kDup, kExec };
struct ChildFailure {
  Step step;
  int32_t errnum;
};

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void execChild(const SpawnSpec& spec, char* const* argv, char* const* envp, const int* extra,
                            int extra_count, int status_fd) {
  auto fail = [status_fd](Step step) {
    ChildFailure f{step, errno};
    ssize_t ignored = ::write(status_fd, &f, sizeof f);
    (void)ignored;
    ::_exit(127);
  };

  // Handlers of ours would be wrong in the child, and a signal must not
  // run one before exec: reset caught signals, and SIGPIPE / SIGXFSZ even
  // when ignored (programs expect the defaults), then unblock everything.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    if (::sigaction(sig, nullptr, &sa) != 0) continue;
    bool caught = sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
    if (caught || sig == SIGPIPE || sig == SIGXFSZ) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::setpgid(0, 0) != 0) fail(Step::kSetpgid);
  if (!spec.dir.empty() && ::chdir(spec.dir.c_str()) != 0) fail(Step::kChdir);
  // The sources are all 3 or above, so dup2 never meets itself and always
  // clears close-on-exec on the targets. The extra sources are numbered
  // above every extra target (and so is status_fd), so filling 3, 4, ...
  // overwrites nothing still needed.
  if (::dup2(spec.stdin_fd, 0) < 0 || ::dup2(spec.stdout_fd, 1) < 0 || ::dup2(spec.stderr_fd, 2) < 0) {
    fail(Step::kDup);
  }
  for (int i = 0; i < extra_count; ++i) {
    if (::dup2(extra[i], 3 + i) < 0) fail(Step::kDup);
  }
  // Descriptors that other code opened without close-on-exec must not leak
  // into the program either.
  ::close_range(3 + static_cast<unsigned>(extra_count), ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(spec.path.c_str(), argv, envp);
  fail(Step::kExec);
  ::_exit(127);  // not reached
}

std::vector<char*> cStrings(const std::vector<std::string>& list) {
  std::vector<char*> out;
  out.reserve(list.size() + 1);
  for (const auto& s : list) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reads the child's report: nothing when the exec succeeded (the pipe
// closed on exec), else one ChildFailure.
Result<std::optional<ChildFailure>> readChildStatus(int fd) {
  ChildFailure f{};
  size_t got = 0;
  auto* p = reinterpret_cast<char*>(&f);
  while (got < sizeof f) {
    ssize_t n = ::read(fd, p + got, sizeof f - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError("read exec status", errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof f) return std::optional<ChildFailure>();
  return std::optional<ChildFailure>(f);
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return SysError("pipe", errno);
  auto r = aboveStd(UniqueFd(fds[0]), "fcntl");
  auto w = aboveStd(UniqueFd(fds[1]), "fcntl");
  if (!r) return r.error();
  if (!w) return w.error();
  return Pipe{std::move(r).value(), std::move(w).value()};
}

Result<UniqueFd> OpenDevNull() {
  UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return OsError("open", "/dev/null", errno);
  return aboveStd(std::move(fd), "fcntl");
}

Error SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return SysError("fcntl", errno);
  return Error();
}

void SignalEventFd(int eventfd) {
  uint64_t one = 1;
  ssize_t ignored = ::write(eventfd, &one, sizeof one);
  (void)ignored;
}

Result<pid_t> Spawn(const SpawnSpec& spec) {
  // Everything the child needs is built before fork: it may not allocate.
  std::vector<char*> argv = cStrings(spec.argv);
  std::vector<char*> envp = cStrings(spec.envp);
  const int extra_count = static_cast<int>(spec.extra_fds.size());
  // Copies of the extra descriptors and the status pipe's write end, all
  // numbered above the child's last extra target.
  std::vector<UniqueFd> above;
  std::vector<int> extra;
  for (int fd : spec.extra_fds) {
    auto high = copyAbove(fd, 3 + extra_count);
    if (!high) return high.error();
    extra.push_back(high->get());
    above.push_back(std::move(high).value());
  }
  auto status = MakePipe();
  if (!status) return status.error();
  if (status->write.get() < 3 + extra_count) {
    auto high = copyAbove(status->write.get(), 3 + extra_count);
    if (!high) return high.error();
    status->write = std::move(high).value();
  }

  // Block all signals across fork so that no handler of ours runs in the
  // child before it has reset them.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) execChild(spec, argv.data(), envp.data(), extra.data(), extra_count, status->write.get());
  int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return OsError("fork/exec", spec.path, fork_errno);

  // Also set the group from here, so that a kill of the group right after
  // Spawn returns cannot miss a child that has not got that far itself.
  // (Fails harmlessly once the child has executed.)
  ::setpgid(pid, pid);

  status->write.Reset();  // else the read below never sees EOF
  auto report = readChildStatus(status->read.get());
  if (!report) {
    ::kill(pid, SIGKILL);
    reap(pid);
    return report.error();
  }
  if (!report->has_value()) return pid;
  reap(pid);
  const ChildFailure& f = **report;
  if (f.step == Step::kChdir) return OsError("chdir", spec.dir, f.errnum);
  return OsError("fork/exec", spec.path, f.errnum);
}

}  // namespace vantrel::sys::internal
