// Child processes on Windows, behind the same Run as on POSIX systems.
//
// The child runs in a job object of its own, which takes the place of
// the POSIX process group: cancelling terminates the job, and with it
// every process the program started. Its standard handles are named
// pipes whose far ends are opened for overlapped I/O, so one thread
// waits on the program, the cancellation and both outputs at once, as
// poll does on POSIX systems. How Run ends is the same:
//  1. The program exits, or the context is done and the job is
//     terminated.
//  2. Output is read until both pipes are closed; descendants that
//     outlive the program and keep them open get kOrphanOutputGrace.
//  3. The exit code is collected.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/format.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "sys/crypto.h"
#include "sys/process.h"
#include "sys/process_env.h"
#include "sys/process_pipe_windows.h"
#include "sys/process_stdin.h"
#include "sys/win/win32.h"

namespace vantrel::sys {

using base::Context;
using base::DeadlineClock;
using base::Error;
using base::Errorf;
using base::Format;
using base::Mutex;
using base::MutexLock;
using base::Registration;
using base::Result;

namespace {

using win::UniqueHandle;

constexpr auto kOrphanOutputGrace = std::chrono::seconds(1);
using internal::MakeEvent;
using internal::Transfer;

constexpr DWORD kChunk = internal::kPipeChunk;

// Appends `arg` so that the child's C runtime (CommandLineToArgvW rules)
// reads it back unchanged: quotes only where needed, backslashes doubled
// only before a quote.
void AppendArg(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The environment block: entries sorted by name, case-insensitively, as
// Windows expects, each ended by a NUL, the block by one more.
std::wstring EnvBlock(const std::vector<std::string>& env) {
  std::vector<std::wstring> entries;
  for (const auto& e : env) entries.push_back(win::Widen(e));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    std::wstring_view ka = std::wstring_view(a).substr(0, a.find(L'=', 1));
    std::wstring_view kb = std::wstring_view(b).substr(0, b.find(L'=', 1));
    return ::CompareStringOrdinal(ka.data(), static_cast<int>(ka.size()), kb.data(),
                                  static_cast<int>(kb.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// A pipe: our end opened for overlapped I/O, the child's end plain and
// not yet inheritable.
struct Pipe {
  UniqueHandle ours;
  UniqueHandle child;
};

Result<Pipe> MakePipe(bool child_reads) {
  static std::atomic<unsigned> counter{0};
  std::wstring name =
      win::Widen(Format("\\\\.\\pipe\\vantrel-runner-%d-%d", static_cast<int>(::GetCurrentProcessId()),
                        static_cast<int>(counter.fetch_add(1))));
  DWORD direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
  UniqueHandle ours(
      ::CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                         kChunk, kChunk, 0, nullptr));
  if (!ours.valid()) return win::SysError("pipe", ::GetLastError());
  UniqueHandle child(::CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
  if (!child.valid()) return win::SysError("pipe", ::GetLastError());
  return Pipe{std::move(ours), std::move(child)};
}

// Serves one extra input through a named pipe that the child opens by
// name, the Windows counterpart of a descriptor inherited and read as
// /dev/fd/N. The name is random, the pipe admits one local client and
// only this user (a protected owner-only DACL), and it is created before
// the child starts with FILE_FLAG_FIRST_PIPE_INSTANCE, so no other
// process can read the bytes or pose as the pipe.
//
// The thread does blocking calls: connect, write everything, then wait
// until the client has read it all (closing earlier would discard what
// is still buffered), then close, which the client sees as end of file.
// Stop cancels whichever call is in progress.
class NamedInput {
 public:
  NamedInput() = default;
  ~NamedInput() { Stop(); }
  NamedInput(const NamedInput&) = delete;
  NamedInput& operator=(const NamedInput&) = delete;

  Error Create(const std::string& name, const std::string& data) {
    data_ = &data;
    win::OwnerOnly owner;
    if (Error err = owner.Init(); !err.ok()) return err;
    pipe_ = UniqueHandle(::CreateNamedPipeW(
        win::Widen(name).c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kChunk, 0, 0, owner.get()));
    if (!pipe_.valid()) return win::SysError("pipe " + name, ::GetLastError());
    return Error();
  }
  Error Start() {
    thread_ = UniqueHandle(::CreateThread(nullptr, 0, &NamedInput::Main, this, 0, nullptr));
    if (!thread_.valid()) return win::SysError("thread", ::GetLastError());
    return Error();
  }
  void Stop() {
    if (!thread_.valid()) return;
    stopping_ = true;
    // A call may begin just after a cancel; repeat until the thread ends.
    while (::WaitForSingleObject(thread_.get(), 0) == WAIT_TIMEOUT) {
      ::CancelSynchronousIo(thread_.get());
      ::WaitForSingleObject(thread_.get(), 10);
    }
    thread_.Reset();
  }

 private:
  static DWORD WINAPI Main(void* self) {
    static_cast<NamedInput*>(self)->Serve();
    return 0;
  }
  void Serve() {
    if (!::ConnectNamedPipe(pipe_.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return Done();
    std::string_view rest = *data_;
    while (!rest.empty() && !stopping_) {
      DWORD n = 0;
      DWORD size = static_cast<DWORD>(std::min<size_t>(rest.size(), kChunk));
      if (!::WriteFile(pipe_.get(), rest.data(), size, &n, nullptr)) return Done();
      rest.remove_prefix(n);
    }
    if (!stopping_) ::FlushFileBuffers(pipe_.get());
    Done();
  }
  void Done() { pipe_.Reset(); }

  UniqueHandle pipe_;
  UniqueHandle thread_;
  const std::string* data_ = nullptr;
  std::atomic<bool> stopping_{false};
};

// Where one output pipe's data goes.
struct Output {
  std::unique_ptr<Transfer> io;
  const Writer* writer = nullptr;
  std::string* capture = nullptr;
  size_t limit = 0;
  std::vector<char> buf = std::vector<char>(kChunk);

  void Put(std::string_view data) const {
    if (writer != nullptr && *writer) {
      (*writer)(data);
      return;
    }
    size_t room = limit - std::min(limit, capture->size());
    capture->append(data.substr(0, room));
  }
  void Next() {
    if (io->open()) io->StartRead(buf.data(), kChunk);
  }
};

// Makes the child's handles inheritable only while CreateProcess runs,
// and one start at a time, so that no other child started meanwhile
// inherits (and holds open) another child's pipes.
Mutex g_start_mu;

Result<PROCESS_INFORMATION> Start(const std::string& path, std::wstring line, const std::wstring& env,
                                  const std::string& dir, std::vector<HANDLE> handles) {
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = handles[0];
  si.StartupInfo.hStdOutput = handles[1];
  si.StartupInfo.hStdError = handles[2];
  if (handles[2] == handles[1]) handles.pop_back();

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrs(size);
  si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  if (!::InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size)) {
    return win::SysError("fork/exec " + path, ::GetLastError());
  }
  // Only these handles are inherited, whatever else is inheritable.
  ::UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                              handles.size() * sizeof(HANDLE), nullptr, nullptr);

  std::wstring wpath = win::Widen(path);
  std::wstring wdir = win::Widen(dir);
  PROCESS_INFORMATION pi{};
  DWORD err = 0;
  {
    MutexLock lock(g_start_mu);
    for (HANDLE h : handles) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // A group of its own: a Ctrl-C at the runner's console is the
    // runner's to handle, not the child's. Suspended until it is in its
    // job, so nothing it starts can escape the job.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP |
                  CREATE_SUSPENDED;
    if (!::CreateProcessW(wpath.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                          const_cast<wchar_t*>(env.c_str()), dir.empty() ? nullptr : wdir.c_str(),
                          &si.StartupInfo, &pi)) {
      err = ::GetLastError();
    }
    for (HANDLE h : handles) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  ::DeleteProcThreadAttributeList(si.lpAttributeList);
  if (err != 0) return win::PathError("fork/exec", path, err);
  return pi;
}

bool IsBatch(const std::string& path) {
  const std::string ext =
      base::ToLower(std::string_view(path).substr(path.size() >= 4 ? path.size() - 4 : 0));
  return ext == ".bat" || ext == ".cmd";
}

}  // namespace

Result<Exit> Run(const Context& ctx, const Command& cmd) {
  if (Error err = ctx.Err(); !err.ok()) return err;
  if (cmd.program.empty()) return Error("exec: no command");
  if (Error err = CheckCommandText(cmd); !err.ok()) return err;
  if (cmd.extra_input_paths.size() != cmd.extra_inputs.size()) {
    return Error("exec: extra inputs are added with AddExtraInput");
  }

  std::vector<std::string> env = internal::ChildEnv(cmd);
  auto found = LookPath(cmd.program, internal::PathOf(env));
  if (!found) return found.error();
  const std::string path = std::move(found).value();
  // A batch file runs through cmd.exe, which reads its arguments with
  // the shell's own rules: never run one, as no shell is ever used.
  if (IsBatch(path))
    return Errorf("exec: %q: batch files are not run (cmd.exe would parse the arguments)", path);
  if (!cmd.dir.empty()) {
    DWORD attrs = ::GetFileAttributesW(win::Widen(cmd.dir).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return win::PathError("chdir", cmd.dir, ::GetLastError());
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return win::PathError("chdir", cmd.dir, ERROR_DIRECTORY);
  }
  std::wstring line;
  AppendArg(line, win::Widen(cmd.program));
  for (const auto& a : cmd.args) AppendArg(line, win::Widen(a));

  // Standard input: a pipe we feed, or the null device.
  UniqueHandle child_in, our_in;
  const bool feed = !cmd.stdin_data.empty() || static_cast<bool>(cmd.stdin_reader);
  if (feed) {
    auto in = MakePipe(true);
    if (!in) return in.error();
    child_in = std::move(in->child);
    our_in = std::move(in->ours);
  } else {
    child_in = UniqueHandle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    if (!child_in.valid()) return win::PathError("open", "NUL", ::GetLastError());
  }
  auto out = MakePipe(false);
  if (!out) return out.error();
  std::optional<Pipe> err_pipe;
  if (!cmd.merge_output) {
    auto e = MakePipe(false);
    if (!e) return e.error();
    err_pipe = std::move(e).value();
  }
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return win::SysError("job object", ::GetLastError());
  UniqueHandle wake = MakeEvent();
  if (!wake.valid()) return win::SysError("event", ::GetLastError());

  // The named pipes exist before the child starts, so that the child's
  // open finds them, and are served until the child has ended.
  std::vector<std::unique_ptr<NamedInput>> named;
  for (size_t i = 0; i < cmd.extra_inputs.size(); ++i) {
    named.push_back(std::make_unique<NamedInput>());
    if (Error e = named.back()->Create(cmd.extra_input_paths[i], cmd.extra_inputs[i]); !e.ok()) return e;
  }
  for (auto& n : named) {
    if (Error e = n->Start(); !e.ok()) return e;
  }

  HANDLE child_err = err_pipe ? err_pipe->child.get() : out->child.get();
  auto started = Start(path, line, EnvBlock(env), cmd.dir, {child_in.get(), out->child.get(), child_err});
  if (!started) return started.error();
  UniqueHandle process(started->hProcess);
  UniqueHandle thread(started->hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    Error e = win::SysError("job object", ::GetLastError());
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return e;
  }
  ::ResumeThread(thread.get());
  thread.Reset();
  child_in.Reset();
  out->child.Reset();
  if (err_pipe) err_pipe->child.Reset();

  std::unique_ptr<internal::StdinFeeder> feeder;
  if (feed) {
    feeder = std::make_unique<internal::StdinFeeder>(internal::NewOverlappedFeedPipe(std::move(our_in)),
                                                     cmd.stdin_data, cmd.stdin_reader,
                                                     [h = wake.get()] { ::SetEvent(h); });
    if (Error e = feeder->Start(); !e.ok()) {
      ::TerminateJobObject(job.get(), 1);
      ::WaitForSingleObject(process.get(), INFINITE);
      return e;
    }
  }

  Exit exit;
  std::vector<Output> outputs;
  outputs.push_back(
      {std::make_unique<Transfer>(std::move(out->ours)), &cmd.on_stdout, &exit.out, cmd.capture_limit});
  if (err_pipe) {
    outputs.push_back({std::make_unique<Transfer>(std::move(err_pipe->ours)), &cmd.on_stderr, &exit.err,
                       cmd.capture_limit});
  }
  for (auto& o : outputs) o.Next();

  Registration on_done = ctx.OnDone([h = wake.get()] { ::SetEvent(h); });
  bool exited = false;
  bool killed = false;
  bool terminated = false;
  DeadlineClock::time_point stop_reading_at{};
  for (;;) {
    bool any_open = std::any_of(outputs.begin(), outputs.end(), [](const Output& o) { return o.io->open(); });
    if (exited && (!any_open || DeadlineClock::now() >= stop_reading_at)) break;

    std::vector<HANDLE> handles;
    std::vector<Output*> owners;
    if (!exited) handles.push_back(process.get()), owners.push_back(nullptr);
    if (!terminated) handles.push_back(wake.get()), owners.push_back(nullptr);
    for (auto& o : outputs) {
      if (o.io->open()) handles.push_back(o.io->event()), owners.push_back(&o);
    }
    DWORD timeout = INFINITE;
    if (exited) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(stop_reading_at - DeadlineClock::now());
      timeout = static_cast<DWORD>(std::max<int64_t>(0, left.count()));
    }
    DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout);
    if (r == WAIT_TIMEOUT) continue;
    if (r >= WAIT_OBJECT_0 + handles.size()) break;  // WAIT_FAILED: nothing left to wait on sanely
    HANDLE h = handles[r - WAIT_OBJECT_0];
    Output* o = owners[r - WAIT_OBJECT_0];
    if (h == process.get()) {
      exited = true;
      stop_reading_at = DeadlineClock::now() + kOrphanOutputGrace;
    } else if (h == wake.get()) {
      ::ResetEvent(wake.get());
      if (ctx.Done() || (feeder && !feeder->ReaderError().ok())) {
        if (!exited) killed = ctx.Done();
        ::TerminateJobObject(job.get(), 1);
        terminated = true;
      }
    } else if (o != nullptr) {
      if (auto n = o->io->Finish()) {
        o->Put(std::string_view(o->buf.data(), *n));
        o->Next();
      }
    }
  }
  on_done.Reset();
  outputs.clear();  // abandons reads that orphaned descendants keep open
  if (feeder) feeder->Stop();
  ::WaitForSingleObject(process.get(), INFINITE);
  named.clear();
  DWORD code = 0;
  if (killed) {
    exit.killed = true;
  } else if (::GetExitCodeProcess(process.get(), &code)) {
    exit.code = static_cast<int>(code);
  }
  if (feeder) {
    if (Error err = feeder->ReaderError(); !err.ok()) return Errorf("stdin: %w", err);
  }
  return exit;
}

Result<std::string> AddExtraInput(Command& cmd, std::string data) {
  unsigned char bytes[16];
  if (Error err = RandomBytes(bytes, sizeof bytes); !err.ok()) return Errorf("extra input: %w", err);
  std::string path = "\\\\.\\pipe\\vantrel-input-";
  for (unsigned char b : bytes) path += Format("%02x", static_cast<int>(b));
  cmd.extra_inputs.push_back(std::move(data));
  cmd.extra_input_paths.push_back(path);
  return path;
}

}  // namespace vantrel::sys
