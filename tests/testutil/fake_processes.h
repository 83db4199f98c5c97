#pragma once

// An in-process sys::ProcessRunner for unit tests of code that runs
// docker and git. Rules match a command by its program's base name and
// the beginning of its argument list; the first matching rule answers
// with its scripted exit (its last answer repeats once the others are
// used). Every invocation is recorded whole (program, arguments,
// environment, extra inputs), so tests check what the code passed. A
// command no rule matches is recorded, fails with exit status 127 and
// "fake: no rule", and shows in Unmatched().
//
// An answer may hold the command until Release() or until its Context is
// done; a held command cut off by its Context ends as killed (signal 9),
// as sys::Run reports a process group it killed. Held() and Peak() count
// commands held at once. Nothing polls.

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "sys/process_runner.h"

namespace vantrel::testutil {

struct ProcessAnswer {
  int code = 0;
  std::string out;          // written to the command's stdout writer, or captured
  std::string err;          // likewise for standard error (merged when asked)
  base::Error start_error;  // the program could not be started
  bool hold = false;        // waits until Release() or the Context ends
  // Runs before the answer (a clone that makes files, a container that
  // writes its ID file); the command as the code built it.
  std::function<void(const sys::Command&)> effect;
  // When set, gives the answer from the command instead (a stand-in with
  // state of its own, such as an image store); its own `compute` is not
  // followed.
  std::function<ProcessAnswer(const sys::Command&)> compute;

  static ProcessAnswer Exit(int code, std::string out = "", std::string err = "") {
    ProcessAnswer a;
    a.code = code;
    a.out = std::move(out);
    a.err = std::move(err);
    return a;
  }
  static ProcessAnswer Computed(std::function<ProcessAnswer(const sys::Command&)> fn) {
    ProcessAnswer a;
    a.compute = std::move(fn);
    return a;
  }
  static ProcessAnswer Held() {
    ProcessAnswer a;
    a.hold = true;
    return a;
  }
};

struct ProcessCall {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<std::string> extra_inputs;
  bool inherit_env = false;
};

class FakeProcesses final : public sys::ProcessRunner {
 public:
  // Answers commands of `program` (a base name: "docker", "git") whose
  // arguments begin with `prefix`, in turn with `answers`.
  FakeProcesses& On(std::string program, std::vector<std::string> prefix,
                    std::vector<ProcessAnswer> answers) {
    base::MutexLock lock(mu_);
    rules_.push_back(Rule{std::move(program), std::move(prefix), std::move(answers), 0});
    return *this;
  }
  // Makes LookPath fail for `name`, as for a program that is not installed.
  void Missing(std::string name) {
    base::MutexLock lock(mu_);
    missing_.push_back(std::move(name));
  }
  void Release() {
    base::MutexLock lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

  std::vector<ProcessCall> Calls() const {
    base::MutexLock lock(mu_);
    return calls_;
  }
  // The recorded calls of `program` whose arguments begin with `prefix`.
  std::vector<ProcessCall> Calls(std::string_view program, const std::vector<std::string>& prefix) const {
    std::vector<ProcessCall> out;
    for (auto& c : Calls()) {
      if (c.program == program && startsWith(c.args, prefix)) out.push_back(c);
    }
    return out;
  }
  // Forgets every rule, call and release, as if newly made.
  void Reset() {
    base::MutexLock lock(mu_);
    rules_.clear();
    missing_.clear();
    calls_.clear();
    unmatched_.clear();
    released_ = false;
  }
  // Forgets the calls recorded so far (rules and their turns stay).
  void ForgetCalls() {
    base::MutexLock lock(mu_);
    calls_.clear();
    unmatched_.clear();
  }
  std::vector<ProcessCall> Unmatched() const {
    base::MutexLock lock(mu_);
    return unmatched_;
  }
  int Held() const {
    base::MutexLock lock(mu_);
    return held_;
  }
  int Peak() const {
    base::MutexLock lock(mu_);
    return peak_;
  }
  // Waits (at most `limit`, a guard against a hung test) until `n`
  // commands are held at once; returns whether they were.
  bool WaitHeld(int n, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    base::MutexLock lock(mu_);
    while (held_ < n) {
      if (changed_.wait_until(lock, until) == std::cv_status::timeout) return held_ >= n;
    }
    return true;
  }

  base::Result<sys::Exit> Run(const base::Context& ctx, const sys::Command& cmd) const override {
    if (auto err = sys::CheckCommandText(cmd); !err.ok()) return err;
    if (ctx.Done()) return ctx.Err();
    ProcessCall call{baseName(cmd.program), cmd.args, cmd.env, cmd.extra_inputs, cmd.inherit_env};
    ProcessAnswer a;
    {
      base::MutexLock lock(mu_);
      calls_.push_back(call);
      Rule* r = find(call);
      if (r == nullptr) {
        unmatched_.push_back(call);
        a = ProcessAnswer::Exit(127, "", "fake: no rule");
      } else {
        a = r->answers[std::min(r->next, r->answers.size() - 1)];
        ++r->next;
      }
    }
    if (a.compute) a = a.compute(cmd);
    if (!a.start_error.ok()) return a.start_error;
    if (a.effect) a.effect(cmd);
    sys::Exit exit;
    if (a.hold && !wait(ctx)) {
      exit.signal = 9;
      exit.killed = true;
      return exit;
    }
    exit.code = a.code;
    if (cmd.on_stdout) {
      if (!a.out.empty()) cmd.on_stdout(a.out);
      if (!a.err.empty() && cmd.merge_output) {
        cmd.on_stdout(a.err);
      } else if (!a.err.empty() && cmd.on_stderr) {
        cmd.on_stderr(a.err);
      } else {
        exit.err = a.err;
      }
    } else if (cmd.merge_output) {
      exit.out = a.out + a.err;
    } else {
      exit.out = a.out;
      exit.err = a.err;
    }
    return exit;
  }

  base::Result<std::string> LookPath(std::string_view name, std::optional<std::string_view>) const override {
    base::MutexLock lock(mu_);
    for (const auto& m : missing_) {
      if (m == name)
        return base::Error("exec: \"" + std::string(name) + "\": executable file not found in $PATH");
    }
    return std::string(name);
  }

 private:
  struct Rule {
    std::string program;
    std::vector<std::string> prefix;
    std::vector<ProcessAnswer> answers;
    size_t next;
  };

  static std::string baseName(std::string_view program) {
    size_t slash = program.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? program : program.substr(slash + 1));
    if (name.size() > 4 && name.substr(name.size() - 4) == ".exe") name.resize(name.size() - 4);
    return name;
  }
  static bool startsWith(const std::vector<std::string>& args, const std::vector<std::string>& prefix) {
    if (prefix.size() > args.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (args[i] != prefix[i]) return false;
    }
    return true;
  }
  Rule* find(const ProcessCall& call) const REQUIRES(mu_) {
    for (auto& r : rules_) {
      if (r.program == call.program && startsWith(call.args, r.prefix) && !r.answers.empty()) return &r;
    }
    return nullptr;
  }
  // Holds until Release() (true) or the end of `ctx` (false).
  bool wait(const base::Context& ctx) const {
    // Registered before the lock is taken: the callback takes it.
    base::Registration wake = ctx.OnDone([this] {
      base::MutexLock lock(mu_);
      changed_.notify_all();
    });
    base::MutexLock lock(mu_);
    ++held_;
    peak_ = std::max(peak_, held_);
    changed_.notify_all();
    while (!released_ && !ctx.Done()) changed_.wait(lock);
    --held_;
    return released_;
  }

  mutable base::Mutex mu_;
  mutable base::CondVar changed_;
  mutable std::vector<Rule> rules_ GUARDED_BY(mu_);
  std::vector<std::string> missing_ GUARDED_BY(mu_);
  mutable std::vector<ProcessCall> calls_ GUARDED_BY(mu_);
  mutable std::vector<ProcessCall> unmatched_ GUARDED_BY(mu_);
  bool released_ GUARDED_BY(mu_) = false;
  mutable int held_ GUARDED_BY(mu_) = 0;
  mutable int peak_ GUARDED_BY(mu_) = 0;
};

}  // namespace vantrel::testutil
