#pragma once

// Feeds one input pipe of a child (its standard input or an extra input)
// from its own thread, so that a child which writes much output before it
// reads all its input, or reads it late or never, cannot deadlock with
// Run's output loop. Internal to base.

#include <atomic>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/mutex.h"
#include "sys/process.h"
#include "sys/process_spawn.h"

namespace vantrel::sys::internal {

class StdinFeeder {
 public:
  // Writes `data`, then the chunks of `reader` (when set), into `pipe`
  // (our write end), then closes it. A reader error is kept and `wake_fd`
  // (an eventfd) is signalled. `data` and `reader` must outlive Stop().
  StdinFeeder(UniqueFd pipe, const std::string& data, const Reader& reader, int wake_fd);
  ~StdinFeeder() { Stop(); }
  StdinFeeder(const StdinFeeder&) = delete;
  StdinFeeder& operator=(const StdinFeeder&) = delete;

  base::Error Start();
  // Ends the feeding (a write waiting for room gives up at once) and joins
  // the thread. A reader call in progress is waited for.
  void Stop();
  // The reader's error, if it failed.
  base::Error ReaderError();

 private:
  void Feed();
  bool WriteAll(std::string_view s);  // false: stopped, or the child closed its end

  UniqueFd pipe_;
  UniqueFd stop_;  // eventfd: Stop() was called
  std::atomic<bool> stopping_{false};
  const std::string& data_;
  const Reader& reader_;
  int wake_fd_;
  std::thread thread_;
  base::Mutex mu_;
  base::Error reader_err_ GUARDED_BY(mu_);
};

}  // namespace vantrel::sys::internal
