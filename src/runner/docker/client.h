#pragma once

// The Docker client object: every invocation of the Docker command-line
// client goes through one Client, which holds what travels with each of
// them: the program, the runner id that labels every container and network
// it creates, the process runner that starts it, what it learnt of the
// daemon (flavour, enforced limits, rootless) and the count of its failed
// invocations. `run` makes one and passes it down; tests make their own
// over a testutil::FakeProcesses. The argument lists are this module's
// (docker.h, run_args.h); the rules of every invocation are docker.h's.
//
// Thread-safe: any number of calls may run at once. The facts are asked
// once (the service asks at start) and kept, so that every later
// invocation is built for its client without running it again.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "runner/docker/docker.h"
#include "sys/process.h"
#include "sys/process_runner.h"

namespace vantrel::runner::docker {

class Client {
 public:
  // `program` is the client to run (blank: "docker"), `runner_id` this
  // runner's id (runnerid.h), `procs` what starts the client; it must
  // outlive the Client.
  Client(std::string program, std::string runner_id, const sys::ProcessRunner& procs);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& Program() const { return program_; }
  const std::string& RunnerID() const { return runner_id_; }
  const sys::ProcessRunner& Processes() const { return procs_; }

  // Runs the client with `inv` under `ctx`. Returns its standard output on
  // success; fails as docker.h says.
  base::Result<std::string> Run(const base::Context& ctx, const Invocation& inv) const;
  // Runs the client and returns how it ended, for a caller that acts on the
  // exit status itself. Fails only when the client could not be started or
  // a variable cannot be passed; a non-zero exit or a kill is in the Exit.
  base::Result<sys::Exit> RunToExit(const base::Context& ctx, const Invocation& inv) const;
  // How many invocations of this client failed so far (the client could
  // not start, exited non-zero or was killed; argument errors excluded).
  uint64_t Failures() const { return failures_.load(std::memory_order_relaxed); }

  // The facts. DetectFlavour asks the "--version" line (ParseFlavour) and
  // keeps the answer for KnownFlavour; a client that cannot answer is taken
  // for Docker and nothing is kept. KnownFlavour is Docker until then.
  Flavour DetectFlavour(const base::Context& ctx) const;
  Flavour KnownFlavour() const;
  // Asks the daemon what it enforces of the job limits, with the known
  // flavour, and keeps the answer for KnownLimits; every limit counts as
  // enforced when the daemon cannot say (nothing is then kept).
  LimitSupport ProbeLimits(const base::Context& ctx) const;
  LimitSupport KnownLimits() const;
  // Whether the daemon runs rootless (its containers' root is the runner's
  // own user). Asked once; a probe that fails (one cut short by `ctx`) is
  // asked again next time and answers false meanwhile. Concurrent callers
  // wait for the one probe.
  bool Rootless(const base::Context& ctx) const;

  // The reachability probe: whether the program is on the search path and
  // the daemon answers InfoArgs within 3 seconds (under `ctx`). Returns an
  // empty text when reachable, else why not: the lookup error, the
  // client's trimmed output, or the process error.
  std::string Ping(const base::Context& ctx) const;
  // Whether the program is on the search path.
  bool Found() const;

  // Images. Inspections and removals fail like Run.
  base::Result<std::string> InspectImage(const base::Context& ctx,
                                         const std::string& ref) const;      // InspectArgs
  bool ImageExists(const base::Context& ctx, const std::string& ref) const;  // any failure: absent
  base::Error Pull(const base::Context& ctx, const std::string& image) const;
  // The build's error text is its combined output.
  base::Error Build(const base::Context& ctx, const std::string& ref, const std::string& context_dir) const;
  base::Error RemoveImage(const base::Context& ctx, const std::string& image) const;
  base::Error PruneImages(const base::Context& ctx, std::chrono::seconds older_than) const;

  // Containers and networks, by name or ID. Created networks carry this
  // runner's label; CreateNetwork returns what the client printed (the
  // new network's ID; Podman prints its name).
  base::Result<std::string> CreateNetwork(const base::Context& ctx, const std::string& name) const;
  base::Error RemoveNetwork(const base::Context& ctx, const std::string& network) const;
  base::Error RemoveContainer(const base::Context& ctx, const std::string& container) const;
  // "<ID> <value of the runner label>" (ContainerInspectArgs, NetworkInspectArgs).
  base::Result<std::string> InspectContainer(const base::Context& ctx, const std::string& name) const;
  base::Result<std::string> InspectNetwork(const base::Context& ctx, const std::string& name) const;
  // Full IDs, one per line, of this runner's labelled containers or networks.
  base::Result<std::string> LabelledContainers(const base::Context& ctx) const;
  base::Result<std::string> LabelledNetworks(const base::Context& ctx) const;

 private:
  base::Result<std::string> run(const base::Context& ctx, std::vector<std::string> args,
                                ErrorText error_text = ErrorText::kStderr) const;

  const std::string program_;
  const std::string runner_id_;
  const sys::ProcessRunner& procs_;
  mutable std::atomic<uint64_t> failures_{0};

  mutable base::Mutex facts_mu_;
  mutable std::optional<Flavour> flavour_ GUARDED_BY(facts_mu_);
  mutable std::optional<LimitSupport> limits_ GUARDED_BY(facts_mu_);
  // Held while the rootless probe runs, so that callers wait for one probe.
  mutable base::Mutex rootless_mu_;
  mutable std::optional<bool> rootless_ GUARDED_BY(rootless_mu_);
};

}  // namespace vantrel::runner::docker
