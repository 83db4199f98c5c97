// Feeding a child's input pipe, the same on every system: the pipe's
// writes, their interruption and the thread's signal mask are each
// system's FeedPipe and EnterFeedingThread.

#include "sys/process_stdin.h"

#include <utility>

namespace vantrel::sys::internal {

using base::Error;
using base::MutexLock;
using base::Result;

StdinFeeder::StdinFeeder(std::unique_ptr<FeedPipe> pipe, const std::string& data, const Reader& reader,
                         std::function<void()> wake)
    : pipe_(std::move(pipe)), data_(data), reader_(reader), wake_(std::move(wake)) {}

Error StdinFeeder::Start() {
  if (Error err = pipe_->Prepare(); !err.ok()) return err;
  thread_ = std::thread([this] { feed(); });
  return Error();
}

void StdinFeeder::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  pipe_->Interrupt();
  thread_.join();
}

Error StdinFeeder::ReaderError() {
  MutexLock lock(mu_);
  return reader_err_;
}

void StdinFeeder::feed() {
  EnterFeedingThread();
  if (!data_.empty() && !writeAll(data_)) return pipe_->Close();
  if (reader_) {
    while (!stopping_) {
      Result<std::string> chunk = reader_();
      if (!chunk) {
        {
          MutexLock lock(mu_);
          reader_err_ = chunk.error();
        }
        wake_();
        break;
      }
      if (chunk->empty() || !writeAll(*chunk)) break;
    }
  }
  pipe_->Close();  // the child sees the end of its input
}

bool StdinFeeder::writeAll(std::string_view s) {
  while (!s.empty()) {
    std::optional<size_t> n = pipe_->WriteSome(s);
    if (!n) return false;
    s.remove_prefix(*n);
  }
  return true;
}

}  // namespace vantrel::sys::internal
