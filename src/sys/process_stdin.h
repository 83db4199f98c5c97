#pragma once

// Feeds one input pipe of a child (its standard input or an extra input)
// from its own thread, so that a child which writes much output before it
// reads all its input, or reads it late or never, cannot deadlock with
// Run's output loop. The feeding is the same on every system; the pipe
// (FeedPipe) is each system's own. Internal to sys.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/mutex.h"
#include "sys/process.h"

namespace vantrel::sys::internal {

// Our write end of one input pipe of a child, as the feeder uses it.
// WriteSome and Close are called from the feeding thread only, Interrupt
// from any other.
class FeedPipe {
 public:
  virtual ~FeedPipe() = default;

  // Readies the pipe for WriteSome; called once, before the feeding
  // thread starts. Fails with the system's error.
  virtual base::Error Prepare() = 0;
  // Writes a first part of `data` (not empty), waiting while the pipe is
  // full. Returns how many bytes went in, or nothing when Interrupt was
  // called while it waited or the child has closed its end (not an error:
  // it no longer reads).
  virtual std::optional<size_t> WriteSome(std::string_view data) = 0;
  // A WriteSome waiting for room, now or later, gives up at once.
  virtual void Interrupt() = 0;
  // Closes the pipe (abandoning a write in progress): the child sees the
  // end of its input.
  virtual void Close() = 0;
};

// Readies the calling thread to write into pipes whose reader may be
// gone: on POSIX systems it blocks every signal, so that such a write
// fails with EPIPE instead of raising SIGPIPE; nothing on Windows.
void EnterFeedingThread();

class StdinFeeder {
 public:
  // Writes `data`, then the chunks of `reader` (when set), into `pipe`,
  // then closes it. A reader error is kept and `wake` is called (from the
  // feeding thread). `data` and `reader` must outlive Stop().
  StdinFeeder(std::unique_ptr<FeedPipe> pipe, const std::string& data, const Reader& reader,
              std::function<void()> wake);
  ~StdinFeeder() { Stop(); }
  StdinFeeder(const StdinFeeder&) = delete;
  StdinFeeder& operator=(const StdinFeeder&) = delete;

  // Readies the pipe and starts the feeding thread; fails when the pipe
  // cannot be readied (nothing is started then).
  base::Error Start();
  // Ends the feeding (a write waiting for room gives up at once) and joins
  // the thread. A reader call in progress is waited for.
  void Stop();
  // The reader's error, if it failed.
  base::Error ReaderError();

 private:
  void feed();
  bool writeAll(std::string_view s);  // false: stopped, or the child closed its end

  std::unique_ptr<FeedPipe> pipe_;
  std::atomic<bool> stopping_{false};
  const std::string& data_;
  const Reader& reader_;
  std::function<void()> wake_;
  std::thread thread_;
  base::Mutex mu_;
  base::Error reader_err_ GUARDED_BY(mu_);
};

}  // namespace vantrel::sys::internal
