#include "sys/process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "sys/env.h"
#include "sys/fs.h"
#if defined(_WIN32)
#include "sys/win/win32.h"
#else
#include "sys/process_spawn.h"
#endif
#include "testutil/platform.h"
#include "testutil/temp_dir.h"

namespace vantrel::sys {

using base::Canceled;
using base::Context;
using base::DeadlineClock;
using base::DeadlineExceeded;
using base::Error;
using base::Format;
using base::Result;
namespace {

using namespace std::chrono_literals;

// Generous bound for "promptly": far below the 1000 s a stuck child sleeps.
constexpr auto kPromptly = 5s;

Exit MustRun(const Command& cmd, const Context& ctx = Context::Background()) {
  auto r = sys::Run(ctx, cmd);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : Exit{};
}

// The child programs of the tests below, one function per behaviour, so
// that each test states its case once for both systems. On POSIX systems
// they are the system's own small tools (sh, cat, env, printf); on Windows
// the test binary itself, started with kToolFlag, acts as each of them,
// so that every byte of a child's output is known (cmd.exe's quirks left
// aside). Beside them, the few facts the tests read from the system
// itself: process ids, open handles, the working directory as a child
// reports it.
#if defined(_WIN32)

constexpr const char* kToolFlag = "--vantrel-process-tool";

void Put(DWORD which, std::string_view s) {
  HANDLE h = ::GetStdHandle(which);
  while (!s.empty()) {
    DWORD n = 0;
    if (!::WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr)) return;
    s.remove_prefix(n);
  }
}

// Reads standard input up to a newline (not kept) or its end.
std::string GetLine() {
  std::string line;
  char c = 0;
  DWORD n = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n == 1 && c != '\n') line += c;
  return line;
}

std::string ReadAllInput() {
  std::string all;
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0)
    all.append(buf, n);
  return all;
}

std::string SelfPath() {
  wchar_t buf[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return win::Narrow(std::wstring_view(buf, n));
}

// Starts this binary as `tool`; the child inherits handles when asked.
DWORD StartSelf(const std::string& tool, bool inherit_std) {
  std::wstring line =
      L"\"" + win::Widen(SelfPath()) + L"\" " + win::Widen(kToolFlag) + L" " + win::Widen(tool);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (inherit_std) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit_std, 0, nullptr, nullptr, &si, &pi))
    return 0;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

int RunTool(int argc, char** argv) {
  const std::string tool = argv[2];
  if (tool == "args") {
    std::string out;
    for (int i = 3; i < argc; ++i) out += std::string(argv[i]) + "|";
    Put(STD_OUTPUT_HANDLE, out);
  } else if (tool == "exit") {
    return std::atoi(argv[3]);
  } else if (tool == "outerr") {
    Put(STD_OUTPUT_HANDLE, "out1\n");
    Put(STD_ERROR_HANDLE, "err1\n");
    Put(STD_OUTPUT_HANDLE, "out2\n");
  } else if (tool == "ready") {
    Put(STD_OUTPUT_HANDLE, "ready\n");
    Put(STD_OUTPUT_HANDLE, "got " + GetLine() + "\n");
  } else if (tool == "echo-line") {
    std::string x = GetLine();
    Put(STD_OUTPUT_HANDLE, x + "\n");
    Put(STD_ERROR_HANDLE, "e" + x + "\n");
  } else if (tool == "env") {
    std::string out;
    for (const auto& e : Environ()) out += e + "\n";
    Put(STD_OUTPUT_HANDLE, out);
  } else if (tool == "pwd") {
    wchar_t buf[MAX_PATH];
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH, buf);
    Put(STD_OUTPUT_HANDLE, win::Narrow(std::wstring_view(buf, n)) + "\n");
  } else if (tool == "cat") {
    Put(STD_OUTPUT_HANDLE, ReadAllInput());
  } else if (tool == "drain-sleep") {
    ReadAllInput();
    ::Sleep(INFINITE);
  } else if (tool == "touch") {
    ::CloseHandle(
        ::CreateFileW(win::Widen(argv[3]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  } else if (tool == "sleep") {
    ::Sleep(INFINITE);
  } else if (tool == "flood") {
    Put(STD_OUTPUT_HANDLE, std::string(300000, 'o'));
    Put(STD_ERROR_HANDLE, std::string(5000, 'e'));
  } else if (tool == "spawn") {
    // Own pid and a sleeping grandchild's, then waits for ever.
    DWORD grandchild = StartSelf("sleep", false);
    Put(STD_OUTPUT_HANDLE, std::to_string(::GetCurrentProcessId()) + " " + std::to_string(grandchild) + "\n");
    ::Sleep(INFINITE);
  } else if (tool == "orphan") {
    // Exits at once, leaving a grandchild that holds the output pipes.
    Put(STD_OUTPUT_HANDLE, std::to_string(StartSelf("sleep", true)) + "\n");
  } else {
    Put(STD_ERROR_HANDLE, "unknown tool " + tool + "\n");
    return 125;
  }
  return 0;
}

[[maybe_unused]] const bool kIsTool = [] {
  if (__argc >= 3 && std::string_view(__argv[1]) == kToolFlag) std::exit(RunTool(__argc, __argv));
  return false;
}();

Command Tool(const std::string& name, std::vector<std::string> args = {}) {
  Command cmd;
  cmd.program = SelfPath();
  cmd.args = {kToolFlag, name};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  return cmd;
}

using Pid = DWORD;
constexpr char kSeparator = '\\';
// How a lookup error names the search path.
constexpr const char* kPathName = "%PATH%";
// Exit::signal of a child killed on cancellation: Windows has no signals.
constexpr int kKillSignal = 0;

Command ExitWith(int code) {
  Command cmd;
  cmd.program = "cmd.exe";
  cmd.args = {"/c", "exit " + std::to_string(code)};
  return cmd;
}
// Exits 0 at once without reading its input.
Command Quits() { return Tool("exit", {"0"}); }
// Prints each argument followed by "|".
Command PrintArgs(std::vector<std::string> args) { return Tool("args", std::move(args)); }
// "out1\n" to standard output, "err1\n" to standard error, "out2\n" to
// standard output, in that order.
Command PrintOutErr() { return Tool("outerr"); }
// Prints "ready\n", reads a line x, prints "got x\n".
Command ReadyThenEcho() { return Tool("ready"); }
// Reads a line x, prints "x\n" and "ex\n" to standard error.
Command EchoLine() { return Tool("echo-line"); }
// Prints its environment, one entry a line.
Command PrintEnv() { return Tool("env"); }
// Prints its working directory and a newline.
Command PrintDir() { return Tool("pwd"); }
// Copies standard input to standard output.
Command Cat() { return Tool("cat"); }
// Reads standard input to its end, then sleeps for ever.
Command DrainThenSleep() { return Tool("drain-sleep"); }
// Creates the empty file `path`.
Command Touch(const std::string& path) { return Tool("touch", {path}); }
// Sleeps for ever (or 1000 s).
Command Sleep() { return Tool("sleep"); }
// 300000 bytes to standard output, then 5000 to standard error.
Command Flood() { return Tool("flood"); }
// Prints its own pid and a sleeping grandchild's on one line, then waits.
Command SpawnAndWait() { return Tool("spawn"); }
// Prints the pid of a sleeping grandchild that holds its output, and exits.
Command Orphan() { return Tool("orphan"); }

// Places a program called `name` in `dir` that prints its arguments as
// PrintArgs does, and returns the command that runs it by that bare name.
Command InstallArgsPrinter(const std::string& dir, const std::string& name, std::vector<std::string> args) {
  // A copy of this binary under another name.
  EXPECT_TRUE(
      ::CopyFileW(win::Widen(SelfPath()).c_str(), win::Widen(dir + "\\" + name + ".exe").c_str(), TRUE));
  Command cmd = Tool("args", std::move(args));
  cmd.program = name;
  return cmd;
}

// Names and paths as the system compares them: without regard to case.
std::string Folded(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return s;
}

// `env` output without the entries that wine adds to every new process
// (its own WINE* variables, SystemDrive, SystemRoot).
std::string OwnEntries(const std::string& out) {
  std::istringstream lines(out);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("WINE") || line.starts_with("SystemDrive=") || line.starts_with("SystemRoot="))
      continue;
    kept += line;
    if (!lines.eof()) kept += '\n';
  }
  return kept;
}

// `dir` as a child's working directory reads.
std::string FullPath(const std::string& dir) {
  wchar_t full[MAX_PATH];
  DWORD n = ::GetFullPathNameW(win::Widen(dir).c_str(), MAX_PATH, full, nullptr);
  EXPECT_GT(n, 0u);
  return win::Narrow(std::wstring_view(full, n));
}

// The process is gone, or ends within `within`.
bool Exited(Pid pid, std::chrono::milliseconds within) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  bool done = ::WaitForSingleObject(h, static_cast<DWORD>(within.count())) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return done;
}

bool Alive(Pid pid) { return !Exited(pid, 0ms); }

void Kill(Pid pid) {
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (h == nullptr) return;
  ::TerminateProcess(h, 1);
  ::CloseHandle(h);
}

// The child has ended and nothing of it is left to collect.
void ExpectReaped(Pid child) { EXPECT_TRUE(Exited(child, 0ms)); }

// Handles this process holds; -1 when they cannot be counted.
int OpenHandleCount() {
  DWORD n = 0;
  if (!::GetProcessHandleCount(::GetCurrentProcess(), &n)) return -1;
  return static_cast<int>(n);
}

#else  // POSIX

Command Sh(std::string script) {
  Command cmd;
  cmd.program = "sh";
  cmd.args = {"-c", std::move(script)};
  return cmd;
}

Command Program(std::string name, std::vector<std::string> args = {}) {
  Command cmd;
  cmd.program = std::move(name);
  cmd.args = std::move(args);
  return cmd;
}

using Pid = pid_t;
constexpr char kSeparator = '/';
constexpr const char* kPathName = "$PATH";
constexpr int kKillSignal = SIGKILL;

Command ExitWith(int code) { return Sh("exit " + std::to_string(code)); }
Command Quits() { return Program("true"); }
Command PrintArgs(std::vector<std::string> args) {
  args.insert(args.begin(), "%s|");
  return Program("printf", std::move(args));
}
Command PrintOutErr() { return Sh("echo out1; echo err1 >&2; echo out2"); }
Command ReadyThenEcho() { return Sh("echo ready; read x; echo \"got $x\""); }
Command EchoLine() { return Sh("read x; echo \"$x\"; echo e$x >&2"); }
Command PrintEnv() { return Program("env"); }
Command PrintDir() { return Sh("pwd"); }
Command Cat() { return Program("cat"); }
Command DrainThenSleep() { return Sh("cat >/dev/null; sleep 1000"); }
Command Touch(const std::string& path) { return Program("touch", {path}); }
Command Sleep() { return Program("sleep", {"1000"}); }
Command Flood() { return Sh("head -c 300000 /dev/zero; head -c 5000 /dev/zero >&2"); }
Command SpawnAndWait() { return Sh("sleep 1000 & echo $$ $!; wait"); }
Command Orphan() { return Sh("sleep 30 & echo $!"); }

Command InstallArgsPrinter(const std::string& dir, const std::string& name, std::vector<std::string> args) {
  const std::string path = dir + "/" + name;
  EXPECT_TRUE(WriteFile(path, "#!/bin/sh\nprintf '%s|' \"$@\"\n", 0755).ok());
  EXPECT_TRUE(SetMode(path, 0755).ok());
  return Program(name, std::move(args));
}

std::string Folded(std::string s) { return s; }
std::string OwnEntries(const std::string& out) { return out; }

std::string FullPath(const std::string& dir) {
  char real[PATH_MAX];
  EXPECT_NE(::realpath(dir.c_str(), real), nullptr);
  return real;
}

// The pid's state is "dead": gone, or a zombie nobody has reaped yet.
bool Exited(Pid pid, std::chrono::milliseconds within) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int n = ::poll(&p, 1, static_cast<int>(within.count()));
  ::close(fd);
  return n == 1;
}

bool Alive(Pid pid) { return ::kill(pid, 0) == 0; }
void Kill(Pid pid) { ::kill(pid, SIGKILL); }

// No zombie left behind: the child was waited for, and is gone.
void ExpectReaped(Pid child) {
  errno = 0;
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(::kill(child, 0), -1);
}

// Descriptors this process holds (with the one that lists them); -1
// when they cannot be listed.
int OpenHandleCount() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

#endif

// The file's existence, a link not followed.
bool Exists(const std::string& path) { return TypeOf(path).ok(); }

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

// A fresh directory per test, removed afterwards.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  void TearDown() override { (void)RemoveAll(dir_); }

  std::string Path(const std::string& name) const { return dir_ + kSeparator + name; }
  std::string MakeFile(const std::string& name, const std::string& content, mode_t mode) {
    std::string p = Path(name);
    EXPECT_TRUE(WriteFile(p, content, mode).ok());
    EXPECT_TRUE(SetMode(p, mode).ok());
    return p;
  }

  testutil::TempDir tmp_{"vantrel-process-"};
  std::string dir_;
};

TEST_F(ProcessTest, ExitStatus) {
  struct Case {
    std::string name;
    Command cmd;
    int code;
    int signal;
  };
  std::vector<Case> cases = {
      {"exit 0", ExitWith(0), 0, 0},
      {"exit 3", ExitWith(3), 3, 0},
      {"exit 255", ExitWith(255), 255, 0},
  };
#if !defined(_WIN32)  // a signal ends a process only there
  cases.push_back({"terminated", Sh("kill -TERM $$"), -1, SIGTERM});
  cases.push_back({"killed, but not by us", Sh("kill -KILL $$"), -1, SIGKILL});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exit e = MustRun(c.cmd);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.signal, c.signal);
    EXPECT_EQ(e.ok(), c.code == 0);
    EXPECT_FALSE(e.killed);
  }
}

TEST_F(ProcessTest, ArgumentsReachTheProgramAsTheyAre) {
  // Windows passes one command line that the child's C runtime splits, so
  // quoting must survive spaces, quotes and backslashes exactly; a POSIX
  // child gets the list itself, which no shell reads.
  const std::vector<std::string> args = {
      "a b",    "'c'",      "$HOME", "*", "", "%PATH%", "say \"hi\"", "C:\\dir\\", "C:\\dir with space\\",
      "\\\\\"", "tab\there"};
  std::string want;
  for (const auto& a : args) want += a + "|";
  EXPECT_EQ(MustRun(PrintArgs(args)).out, want);
#if !defined(_WIN32)
  // The program's name is its argument 0, as given.
  EXPECT_EQ(MustRun(Sh("echo $0")).out, "sh\n");
#endif
}

TEST_F(ProcessTest, OutputRouting) {
  struct Case {
    std::string name;
    bool merge;
    bool writers;
    std::string want_out, want_err;
  };
  const std::vector<Case> cases = {
      {"captured apart", false, false, "out1\nout2\n", "err1\n"},
      {"merged in order", true, false, "out1\nerr1\nout2\n", ""},
      {"streamed apart", false, true, "out1\nout2\n", "err1\n"},
      {"streamed merged", true, true, "out1\nerr1\nout2\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Command cmd = PrintOutErr();
    cmd.merge_output = c.merge;
    std::string streamed_out, streamed_err;
    if (c.writers) {
      cmd.on_stdout = [&](std::string_view s) { streamed_out += s; };
      cmd.on_stderr = [&](std::string_view s) { streamed_err += s; };
    }
    Exit e = MustRun(cmd);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(c.writers ? streamed_out : e.out, c.want_out);
    EXPECT_EQ(c.writers ? streamed_err : e.err, c.want_err);
    if (c.writers) {
      EXPECT_EQ(e.out, "");
      EXPECT_EQ(e.err, "");
    }
  }
}

TEST_F(ProcessTest, WriterGetsOutputWhileTheProgramRuns) {
  // The child prints, then waits for a line on stdin; the reader only gives
  // that line once the writer has seen the first output.
  std::mutex mu;
  std::condition_variable cv;
  std::string seen;
  Command cmd = ReadyThenEcho();
  cmd.on_stdout = [&](std::string_view s) {
    std::lock_guard lock(mu);
    seen += s;
    cv.notify_all();
  };
  int calls = 0;
  cmd.stdin_reader = [&]() -> Result<std::string> {
    if (calls++ > 0) return std::string();
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 10s, [&] { return seen == "ready\n"; })) {
      return Error("no output while the program was running");
    }
    return std::string("go\n");
  };
  Exit e = MustRun(cmd);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(seen, "ready\ngot go\n");
}

TEST_F(ProcessTest, Environment) {
  ASSERT_TRUE(SetEnv("VANTREL_PROCESS_TEST", "old").ok());
  struct Case {
    std::string name;
    Command cmd;
    std::string want;  // exact output; empty: see `contains`
    std::vector<std::string> contains, absent;
  };
  auto env_cmd = [](std::vector<std::string> env, bool inherit) {
    Command c = PrintEnv();
    c.env = std::move(env);
    c.inherit_env = inherit;
    return c;
  };
  // Found only on the child's PATH.
  Command own_path = InstallArgsPrinter(dir_, "mytool", {"mine"});
  own_path.env = {"PATH=" + dir_};
  std::vector<Case> cases = {
      {"exactly the given entries", env_cmd({"A=1", "B=two words"}, false), "A=1\nB=two words\n", {}, {}},
      {"empty", env_cmd({}, false), "", {}, {}},
      {"inherited with overrides",
       env_cmd({"VANTREL_PROCESS_TEST=new", "EXTRA=1"}, true),
       "",
       {"\nVANTREL_PROCESS_TEST=new\n", "\nEXTRA=1\n", "\nPATH="},
       {"VANTREL_PROCESS_TEST=old"}},
      {"program looked up on the child's PATH", own_path, "mine|", {}, {}},
  };
#if defined(_WIN32)  // names that differ only in case are one variable there
  cases.push_back({"override in another case",
                   env_cmd({"vantrel_process_test=lower"}, true),
                   "",
                   {"\nvantrel_process_test=lower\n"},
                   {"VANTREL_PROCESS_TEST=old"}});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exit e = MustRun(c.cmd);
    EXPECT_EQ(e.code, 0) << e.err;
    if (c.contains.empty()) {
      EXPECT_EQ(OwnEntries(e.out), c.want);
      continue;
    }
    std::string out = "\n" + e.out;
    for (const auto& s : c.contains) EXPECT_NE(out.find(s), std::string::npos) << s;
    for (const auto& s : c.absent) EXPECT_EQ(out.find(s), std::string::npos) << s;
    const std::string folded = Folded(out), name = Folded("VANTREL_PROCESS_TEST=");
    EXPECT_EQ(folded.find(name), folded.rfind(name));  // once
  }
  EXPECT_TRUE(UnsetEnv("VANTREL_PROCESS_TEST").ok());
}

TEST_F(ProcessTest, WorkingDirectory) {
  Command cmd = PrintDir();
  cmd.dir = dir_;
  EXPECT_EQ(MustRun(cmd).out, FullPath(dir_) + "\n");
}

TEST_F(ProcessTest, StdinIsDevNullWhenNotGiven) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 10s);
  Exit e = MustRun(Cat(), ctx);
  EXPECT_FALSE(e.killed);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.out, "");
  cancel();
}

TEST_F(ProcessTest, StartFailures) {
  struct Case {
    std::string name;
    std::string program;
    std::string dir;
    std::string want;
  };
  const std::string file = MakeFile("file", "", 0644);
  const std::string missing = Path("missing"), nope = Path("nope");
  const std::string not_found = Format("executable file not found in %s", kPathName);
  std::vector<Case> cases = {
      {"empty", "", "", "exec: no command"},
      {"not on PATH", "vantrel-nosuch-program", "", "exec: \"vantrel-nosuch-program\": " + not_found},
      {"missing dir", Quits().program, nope, "chdir " + nope + ": no such file or directory"},
      {"dir is a file", Quits().program, file, "chdir " + file + ": not a directory"},
  };
#if defined(_WIN32)
  // The program is looked up first, and named as a lookup names it.
  const std::string garbage = MakeFile("garbage.exe", "\x01\x02\x03 not a program\n", 0755);
  const std::string batch = MakeFile("tool.bat", "@echo ran\r\n", 0644);
  cases.insert(cases.end(),
               {
                   {"missing path", missing, "",
                    Format("exec: %q: stat %s: no such file or directory", missing, missing)},
                   {"not a program", garbage, "", "fork/exec " + garbage + ": exec format error"},
                   {"directory", dir_, "", Format("exec: %q: is a directory", dir_)},
                   {"batch file", batch, "",
                    Format("exec: %q: batch files are not run (cmd.exe would parse the arguments)", batch)},
               });
#else
  // The program path goes to exec as it is; exec's own error comes back.
  const std::string garbage = MakeFile("garbage", "\x01\x02\x03 not a program\n", 0755);
  const std::string noexec = MakeFile("noexec", "#!/bin/sh\n", 0644);
  cases.insert(cases.end(),
               {
                   {"missing path", missing, "", "fork/exec " + missing + ": no such file or directory"},
                   {"not a program", garbage, "", "fork/exec " + garbage + ": exec format error"},
                   {"directory", dir_, "", "fork/exec " + dir_ + ": permission denied"},
                   {"not executable", noexec, "", "fork/exec " + noexec + ": permission denied"},
               });
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Command cmd;
    cmd.program = c.program;
    cmd.dir = c.dir;
    auto r = sys::Run(Context::Background(), cmd);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.want);
  }
#if !defined(_WIN32)
  // Every child that failed to start has been reaped.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
#endif
}

TEST_F(ProcessTest, AlreadyDoneContextStartsNothing) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto r = sys::Run(ctx, Touch(Path("ran")));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(Canceled()));
  EXPECT_FALSE(Exists(Path("ran")));
  // The same command with a live context does create it.
  MustRun(Touch(Path("ran")));
  EXPECT_TRUE(Exists(Path("ran")));
}

// The child would see each text only up to its NUL byte.
TEST_F(ProcessTest, TextsWithANulByteStartNothing) {
  const std::string nul("\0", 1);
  struct Case {
    std::string name;
    Command cmd;
    std::string want;
  };
  const Command touching = Touch(Path("ran"));
  const std::string shown = "exec: " + touching.program;
  std::vector<Case> cases;
  {
    Command c = touching;
    c.args.push_back("x" + nul + "--upload-pack=evil");
    cases.push_back(
        {"argument", c, shown + ": argument " + std::to_string(c.args.size()) + " holds a NUL byte"});
  }
  {
    Command c = touching;
    c.env = {"PATH=/usr/bin:/bin", "LD_PRELOAD=/tmp/x" + nul + "secret-value"};
    cases.push_back({"environment", c, shown + ": environment entry \"LD_PRELOAD\" holds a NUL byte"});
  }
  {
    Command c = touching;
    c.env = {"NAME" + nul + "=v"};
    cases.push_back({"environment name", c, shown + ": environment entry \"NAME\" holds a NUL byte"});
  }
  {
    Command c = touching;
    c.dir = dir_ + nul + "/..";
    cases.push_back({"directory", c, shown + Format(": working directory %q holds a NUL byte", c.dir)});
  }
  {
    Command c = touching;
    c.program = "/bin/sh" + nul + "x";
    cases.push_back({"program", c, "exec: \"/bin/sh\\x00x\": the program name holds a NUL byte"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = sys::Run(Context::Background(), c.cmd);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.want);
    // A value in the environment may be a secret: it is never shown.
    EXPECT_EQ(r.error().Message().find("secret-value"), std::string::npos);
  }
  EXPECT_FALSE(Exists(Path("ran")));
  EXPECT_TRUE(MustRun(touching).ok());  // the same command without them runs
  EXPECT_TRUE(Exists(Path("ran")));
}

TEST_F(ProcessTest, LookPath) {
  const std::string d1 = Path("d1"), d2 = Path("d2");
  struct Case {
    std::string name;
    std::string file;
    std::string path;
    std::string want;  // the path found, or the error text
    bool ok;
    bool any_case = false;  // the found path's case is the file system's
  };
  const std::string not_found = Format("executable file not found in %s", kPathName);
  auto quoted = [](const std::string& name) { return Format("exec: %q", name); };
#if defined(_WIN32)
  // Runnable by extension (PATHEXT); entries separated by ";", maybe quoted.
  ASSERT_TRUE(MkdirAll(d1 + "\\sub.exe", 0755).ok());
  ASSERT_TRUE(MkdirAll(d2, 0755).ok());
  MakeFile("d1\\data", "", 0644);
  MakeFile("d1\\both.exe", "", 0644);
  MakeFile("d2\\both.exe", "", 0644);
  MakeFile("d2\\data.exe", "", 0644);
  MakeFile("d2\\tool.COM", "", 0644);
  const std::vector<Case> cases = {
      {"first directory wins", "both", d1 + ";" + d2, d1 + "\\both.exe", true},
      {"extension given", "both.exe", d1 + ";" + d2, d1 + "\\both.exe", true},
      {"extension in any case", "tool", d2, d2 + "\\tool.com", true, true},
      {"no runnable extension skipped", "data", d1 + ";" + d2, d2 + "\\data.exe", true},
      {"quoted entry, trailing slash", "both", "\"" + d2 + "\\\"", d2 + "\\both.exe", true},
      {"directory skipped", "sub", d1, "exec: \"sub\": " + not_found, false},
      {"not anywhere", "nosuch", d1 + ";" + d2, "exec: \"nosuch\": " + not_found, false},
      {"empty PATH", "both", "", "exec: \"both\": " + not_found, false},
      {"with separator", d1 + "\\both", "", d1 + "\\both.exe", true},
      {"with forward slash", d1 + "/both", "", d1 + "/both.exe", true},
      {"with separator, a directory", d1 + "\\sub.exe", d1, quoted(d1 + "\\sub.exe") + ": is a directory",
       false},
      {"with separator, missing", d1 + "\\x.exe", d1,
       quoted(d1 + "\\x.exe") + ": stat " + d1 + "\\x.exe: no such file or directory", false},
      {"with separator, missing, no extension", d1 + "\\x", d1,
       quoted(d1 + "\\x") + ": stat " + d1 + "\\x: no such file or directory", false},
      {"with separator, not runnable", d1 + "\\data", d2, quoted(d1 + "\\data") + ": permission denied",
       false},
  };
  const std::string found_in_d2 = d2 + "\\both.exe";
  // The shell every system has, and how its path ends.
  const char *shell = "cmd", *shell_file = "\\cmd.exe";
#else
  // Runnable by mode; entries separated by ":".
  ASSERT_TRUE(MkdirAll(d1 + "/sub", 0755).ok());
  ASSERT_TRUE(MkdirAll(d2, 0755).ok());
  MakeFile("d1/data", "", 0644);
  MakeFile("d1/both", "", 0755);
  MakeFile("d2/both", "", 0755);
  MakeFile("d2/data", "", 0755);
  const std::vector<Case> cases = {
      {"first directory wins", "both", d1 + ":" + d2, d1 + "/both", true},
      {"non-executable skipped", "data", d1 + ":" + d2, d2 + "/data", true},
      {"trailing slash", "both", d2 + "/", d2 + "/both", true},
      {"directory skipped", "sub", d1, "exec: \"sub\": " + not_found, false},
      {"not anywhere", "nosuch", d1 + ":" + d2, "exec: \"nosuch\": " + not_found, false},
      {"empty PATH", "both", "", "exec: \"both\": " + not_found, false},
      {"with slash", d1 + "/both", "", d1 + "/both", true},
      {"with slash, not executable", d1 + "/data", d2, quoted(d1 + "/data") + ": permission denied", false},
      {"with slash, a directory", d1 + "/sub", d1, quoted(d1 + "/sub") + ": is a directory", false},
      {"with slash, missing", d1 + "/x", d1,
       quoted(d1 + "/x") + ": stat " + d1 + "/x: no such file or directory", false},
  };
  const std::string found_in_d2 = d2 + "/both";
  const char *shell = "sh", *shell_file = "/sh";
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = LookPath(c.file, c.path);
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error().Message());
    const std::string got = r.ok() ? *r : r.error().Message();
    EXPECT_EQ(c.any_case ? Folded(got) : got, c.any_case ? Folded(c.want) : c.want);
  }
  // A bare name is never taken from the current directory: a file planted
  // in a job's directory must not shadow the real program.
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(d1);
  auto planted = LookPath("both", d2);
  std::filesystem::current_path(old);
  ASSERT_TRUE(planted.ok()) << planted.error().Message();
  EXPECT_EQ(*planted, found_in_d2);
  // Without a path argument, the runner's own PATH is searched.
  auto found = LookPath(shell);
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_TRUE(Folded(*found).ends_with(shell_file)) << *found;
#if !defined(_WIN32)
  EXPECT_EQ(::access(found->c_str(), X_OK), 0);
#endif
  // "/bin/sh\0x" would be found as /bin/sh.
  auto cut = LookPath(std::string("/bin/sh\0x", 9));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().Message(), "exec: \"/bin/sh\\x00x\": the program name holds a NUL byte");
}

TEST_F(ProcessTest, CancellationKillsGroupAndReaps) {
  // The child prints its own pid and a grandchild's, then waits. (The
  // outer limit only turns a broken cancel into a failure, not a hang.)
  auto [limit, end_limit] = Context::WithTimeout(Context::Background(), 30s);
  auto [ctx, cancel] = Context::WithCancel(limit);
  Command cmd = SpawnAndWait();
  std::string out;
  Pid child = 0, grandchild = 0;
  cmd.on_stdout = [&, c = cancel](std::string_view s) {
    out += s;
    if (out.find('\n') == std::string::npos) return;
    std::istringstream(out) >> child >> grandchild;
    c();
  };
  auto start = DeadlineClock::now();
  Exit e = MustRun(cmd, ctx);
  EXPECT_LT(DeadlineClock::now() - start, kPromptly);
  EXPECT_TRUE(e.killed);
  EXPECT_EQ(e.signal, kKillSignal);
  EXPECT_EQ(e.code, -1);
  EXPECT_FALSE(e.ok());
  ASSERT_GT(child, Pid{0});
  ASSERT_GT(grandchild, Pid{0});
  ExpectReaped(child);
  // The grandchild died with it (the process group; on Windows the job
  // object that holds both).
  EXPECT_TRUE(Exited(grandchild, 5s));
  end_limit();
}

TEST_F(ProcessTest, DeadlineKillsAndTellsWhy) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 100ms);
  auto start = DeadlineClock::now();
  Exit e = MustRun(Sleep(), ctx);
  EXPECT_LT(DeadlineClock::now() - start, kPromptly);
  EXPECT_TRUE(e.killed);
  EXPECT_TRUE(ctx.Err().Is(DeadlineExceeded()));
  cancel();
}

TEST_F(ProcessTest, OrphanHoldingOutputDoesNotHang) {
  // The child exits at once, leaving a grandchild that holds the pipes.
  auto [limit, end_limit] = Context::WithTimeout(Context::Background(), 20s);  // fail, not hang
  auto start = DeadlineClock::now();
  Exit e = MustRun(Orphan(), limit);
  end_limit();
  EXPECT_LT(DeadlineClock::now() - start, kPromptly);
  EXPECT_EQ(e.code, 0);
  EXPECT_FALSE(e.killed);
  Pid orphan = 0;
  std::istringstream(e.out) >> orphan;
  ASSERT_GT(orphan, Pid{0}) << e.out;
  // After a normal exit the orphan is left alone.
  EXPECT_TRUE(Alive(orphan));
  Kill(orphan);
}

TEST_F(ProcessTest, LargeInputAndOutputAtOnce) {
  const std::string input = Pattern(8 << 20);
  for (bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "reader" : "data");
    Command cmd = Cat();
    size_t offset = 0;
    if (reader) {
      cmd.stdin_reader = [&]() -> Result<std::string> {
        std::string chunk = input.substr(offset, 100000);
        offset += chunk.size();
        return chunk;
      };
    } else {
      cmd.stdin_data = input;
    }
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 60s);
    Exit e = MustRun(cmd, ctx);
    EXPECT_FALSE(e.killed);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.out.size(), input.size());
    EXPECT_TRUE(e.out == input);
    cancel();
  }
}

TEST_F(ProcessTest, ChildIgnoringInputIsNoError) {
  Command cmd = Quits();
  cmd.stdin_data = Pattern(8 << 20);
  Exit e = MustRun(cmd);
  EXPECT_EQ(e.code, 0);
}

TEST_F(ProcessTest, StdinReaderErrorAbortsTheRun) {
  Command cmd = DrainThenSleep();
  int calls = 0;
  cmd.stdin_reader = [&]() -> Result<std::string> {
    if (calls++ == 0) return std::string("some input");
    return Error("disk gone");
  };
  auto start = DeadlineClock::now();
  auto r = sys::Run(Context::Background(), cmd);
  EXPECT_LT(DeadlineClock::now() - start, kPromptly);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "stdin: disk gone");
}

TEST_F(ProcessTest, CaptureLimit) {
  struct Case {
    std::string name;
    bool merge;
    size_t want_out, want_err;
  };
  const std::vector<Case> cases = {
      {"apart", false, 1000, 1000},
      {"merged", true, 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Command cmd = Flood();
    cmd.capture_limit = 1000;
    cmd.merge_output = c.merge;
    Exit e = MustRun(cmd);
    EXPECT_EQ(e.code, 0);  // the child was not blocked by the limit
    EXPECT_EQ(e.out.size(), c.want_out);
    EXPECT_EQ(e.err.size(), c.want_err);
  }
}

TEST_F(ProcessTest, RunLeavesNoDescriptorsOpen) {
  MustRun(PrintOutErr());  // threads and handles a first run may set up for good
  const int before = OpenHandleCount();
  ASSERT_GE(before, 0);  // -1: cannot be counted
  MustRun(PrintOutErr());
  Command merged = Cat();
  merged.merge_output = true;
  merged.stdin_data = "in";
  MustRun(merged);
  Command missing;
  missing.program = "vantrel-nosuch-program";
  EXPECT_FALSE(sys::Run(Context::Background(), missing).ok());
  Command bad_dir = Cat();
  bad_dir.dir = Path("nope");
  EXPECT_FALSE(sys::Run(Context::Background(), bad_dir).ok());
  Command failing_reader = Cat();
  failing_reader.stdin_reader = []() -> Result<std::string> { return Error("x"); };
  EXPECT_FALSE(sys::Run(Context::Background(), failing_reader).ok());
#if !defined(_WIN32)  // extra inputs by descriptor number
  Command extra = Sh("cat /dev/fd/3");
  extra.extra_inputs = {"in", Pattern(1 << 20)};
  MustRun(extra);
#endif
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 50ms);
  EXPECT_TRUE(MustRun(Sleep(), ctx).killed);
  EXPECT_EQ(OpenHandleCount(), before);
}

TEST_F(ProcessTest, ManyRunsAtOnce) {
  constexpr int kThreads = 8, kRuns = 10;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRuns; ++i) {
        std::string word = std::to_string(t) + "-" + std::to_string(i);
        Command cmd = EchoLine();
        cmd.stdin_data = word + "\n";
        auto r = sys::Run(Context::Background(), cmd);
        if (r.ok() && r->out == word + "\n" && r->err == "e" + word + "\n" && r->code == 0) good.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads * kRuns);
}

TEST_F(ProcessTest, EnvironReturnsOwnEnvironment) {
  ASSERT_TRUE(SetEnv("VANTREL_ENVIRON_TEST", "a=b c").ok());
  auto env = Environ();
  EXPECT_EQ(std::count(env.begin(), env.end(), "VANTREL_ENVIRON_TEST=a=b c"), 1);
  EXPECT_TRUE(UnsetEnv("VANTREL_ENVIRON_TEST").ok());
}

// What only one system has: descriptor numbers, the fork/exec status
// pipe and signal state on POSIX systems; the refusal of extra inputs
// that have no path on Windows.

TEST_F(ProcessTest, ExtraInputsWithoutTheirPathsStartNothing) {
#if defined(_WIN32)
  // No descriptor numbers on Windows: inputs set as if there were are
  // refused before anything starts, never silently dropped.
  Command cmd = Touch(Path("ran"));
  cmd.extra_inputs = {"A=1\n"};
  auto r = sys::Run(Context::Background(), cmd);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("exec: extra input", 0), 0u) << r.error().Message();
  EXPECT_FALSE(Exists(Path("ran")));
#else
  GTEST_SKIP() << "Windows only: POSIX children find extra inputs by descriptor number";
#endif
}

TEST_F(ProcessTest, OnlyStandardDescriptorsReachTheChild) {
#if !defined(_WIN32)
  int stray = ::dup(2);  // not close-on-exec
  ASSERT_GE(stray, 3);
  Command cmd = Program("ls", {"/proc/self/fd"});
  cmd.stdin_data = "x";
  Exit e = MustRun(cmd);
  ::close(stray);
  // ls's own directory handle takes the lowest free number: 3.
  EXPECT_EQ(e.out, "0\n1\n2\n3\n");
#else
  VANTREL_SKIP_ON_WINDOWS("descriptor numbers as /proc/self/fd lists them");
#endif
}

TEST_F(ProcessTest, ExtraInputsAreTheChildsDescriptorsFromThree) {
#if !defined(_WIN32)
  int stray = ::dup(2);  // not close-on-exec
  ASSERT_GE(stray, 3);
  Command cmd = Sh("cat /dev/fd/3; echo '|'; cat /dev/fd/4; echo '|'; ls /proc/self/fd");
  cmd.extra_inputs = {"A=1\nB=two words\n", "second"};
  Exit e = MustRun(cmd);
  ::close(stray);
  EXPECT_EQ(e.code, 0) << e.err;
  // ls's own directory handle takes the lowest free number: 5.
  EXPECT_EQ(e.out, "A=1\nB=two words\n|\nsecond|\n0\n1\n2\n3\n4\n5\n");
#else
  VANTREL_SKIP_ON_WINDOWS(
      "extra inputs by descriptor number (ExtraInputsWithoutTheirPathsStartNothing there)");
#endif
}

TEST_F(ProcessTest, ManyExtraInputsKeepStartFailuresReported) {
#if !defined(_WIN32)
  // With this many inputs the child's targets cover the numbers the status
  // pipe would otherwise get: its failure report must still arrive.
  std::vector<std::string> inputs;
  for (int i = 0; i < 40; ++i) inputs.push_back("input " + std::to_string(i) + "\n");
  Command last = Sh("cat /dev/fd/3 /dev/fd/42");
  last.extra_inputs = inputs;
  Exit e = MustRun(last);
  EXPECT_EQ(e.out, "input 0\ninput 39\n");

  Command not_executable;
  not_executable.program = MakeFile("plain", "#!/bin/sh\necho ran\n", 0644);
  not_executable.extra_inputs = inputs;
  auto r = sys::Run(Context::Background(), not_executable);
  ASSERT_FALSE(r.ok()) << r->out;
  EXPECT_EQ(r.error().Message(), "fork/exec " + Path("plain") + ": permission denied");
#else
  VANTREL_SKIP_ON_WINDOWS("extra input descriptors");
#endif
}

TEST_F(ProcessTest, SpawnKeepsItsStatusPipeClearOfExtraTargets) {
#if !defined(_WIN32)
  // Sources numbered high and the low numbers free, as when other threads
  // have just closed descriptors: the status pipe would land on a target
  // (3..7) and the child's failure report would be lost.
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null, 0);
  std::vector<int> high;
  for (int i = 0; i < 8; ++i) high.push_back(::fcntl(null, F_DUPFD_CLOEXEC, 200));
  ::close(null);
  internal::SpawnSpec spec;
  spec.path = MakeFile("plain", "#!/bin/sh\necho ran\n", 0644);
  spec.argv = {spec.path};
  spec.stdin_fd = high[0];
  spec.stdout_fd = high[1];
  spec.stderr_fd = high[2];
  spec.extra_fds = {high[3], high[4], high[5], high[6], high[7]};
  auto pid = internal::Spawn(spec);
  for (int fd : high) ::close(fd);
  ASSERT_FALSE(pid.ok()) << "started as pid " << *pid;
  EXPECT_EQ(pid.error().Message(), "fork/exec " + Path("plain") + ": permission denied");
#else
  VANTREL_SKIP_ON_WINDOWS("fork/exec status pipe");
#endif
}

TEST_F(ProcessTest, LargeExtraInputReadWholeOrNotAtAll) {
#if !defined(_WIN32)
  const std::string input = Pattern(8 << 20);
  Command reads = Sh("cat /dev/fd/3");
  reads.extra_inputs = {input};
  Exit e = MustRun(reads);
  EXPECT_EQ(e.code, 0);
  EXPECT_TRUE(e.out == input) << e.out.size();

  // A child that never opens it, or reads only the start, ends normally.
  for (std::string script : {"exit 0", "head -c 10 /dev/fd/3"}) {
    SCOPED_TRACE(script);
    Command ignores = Sh(script);
    ignores.extra_inputs = {input};
    Exit done = MustRun(ignores);
    EXPECT_EQ(done.code, 0);
    EXPECT_EQ(done.out, script == "exit 0" ? "" : input.substr(0, 10));
  }
#else
  VANTREL_SKIP_ON_WINDOWS("extra input descriptors (extra_input_test.cpp reads them through their paths)");
#endif
}

#if !defined(_WIN32)
uint64_t StatusMask(const std::string& status, const std::string& key) {
  size_t at = status.find(key + ":\t");
  if (at == std::string::npos) return ~0ULL;
  return std::stoull(status.substr(at + key.size() + 2, 16), nullptr, 16);
}
#endif

TEST_F(ProcessTest, ChildStartsWithCleanSignalState) {
#if !defined(_WIN32)
  // Ignoring SIGPIPE and blocking SIGUSR1 here must not carry over.
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ign, &old), 0);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);

  Exit e = MustRun(Program("cat", {"/proc/self/status"}));

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(StatusMask(e.out, "SigIgn") & (1ULL << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(StatusMask(e.out, "SigBlk"), 0u);
#else
  VANTREL_SKIP_ON_WINDOWS("signal dispositions and masks");
#endif
}

}  // namespace
}  // namespace vantrel::sys
