#pragma once

// A job container's client ended for a restart that keeps jobs, once the
// container exists: see Runner::Leave.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/strings.h"
#include "sys/fs.h"

namespace vantrel::runner {

// While a job container's client runs: once `leave` is done, waits until
// the client has written the container's ID to `cid_file` (the container
// exists) and then ends the client through `kill_client`. The container
// goes on without it. Looks at the file every 50 ms meanwhile, which takes
// a moment only when the restart comes as the container is created.
class LeaveWatch {
 public:
  LeaveWatch(const base::Context& leave, const std::string& cid_file, const base::CancelOnExit& kill_client)
      : cid_file_(cid_file), kill_client_(kill_client) {
    std::tie(ended_, end_) = base::Context::WithCancel(base::Context::Background());
    if (cid_file.empty()) return;  // the container's creation cannot be seen: the job runs to its end
    auto [either, wake] = base::Context::WithCancel(leave);
    registered_ = ended_.OnDone([wake = wake] { wake(); });
    thread_ = std::thread([this, either = either, leave] {
      either.Wait();
      while (leave.Done() && !ended_.Done()) {
        if (auto cid = sys::ReadFile(cid_file_); cid.ok() && !base::IsBlank(*cid)) {
          left_ = true;
          kill_client_();
          return;
        }
        (void)ended_.SleepFor(std::chrono::milliseconds(50));
      }
    });
  }
  LeaveWatch(const LeaveWatch&) = delete;
  LeaveWatch& operator=(const LeaveWatch&) = delete;
  ~LeaveWatch() { (void)stop(); }

  // The client has ended: whether the watch ended it to leave the job.
  bool stop() {
    end_();
    if (thread_.joinable()) thread_.join();
    return left_;
  }

 private:
  const std::string& cid_file_;
  const base::CancelOnExit& kill_client_;
  base::Context ended_ = base::Context::Background();
  base::CancelFunc end_;
  base::Registration registered_;
  std::thread thread_;
  std::atomic<bool> left_{false};
};

}  // namespace vantrel::runner
