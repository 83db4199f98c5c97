// The feeder's pipe on Windows: overlapped writes, each waited for
// together with an event that Interrupt sets.

#include <windows.h>

#include <algorithm>

#include "sys/process_pipe_windows.h"
#include "sys/process_stdin.h"

namespace vantrel::sys::internal {

using base::Error;

namespace {

class OverlappedFeedPipe final : public FeedPipe {
 public:
  explicit OverlappedFeedPipe(win::UniqueHandle pipe) : io_(std::move(pipe)), stop_(MakeEvent()) {}

  Error Prepare() override { return Error(); }

  std::optional<size_t> WriteSome(std::string_view data) override {
    DWORD size = static_cast<DWORD>(std::min<size_t>(data.size(), kPipeChunk));
    if (!io_.StartWrite(data.data(), size)) return std::nullopt;
    HANDLE both[2] = {io_.event(), stop_.get()};
    if (::WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0) return std::nullopt;
    return io_.Finish();  // nothing: the child no longer reads
  }

  // A manual-reset event: it stays set for every later wait too.
  void Interrupt() override { ::SetEvent(stop_.get()); }

  void Close() override { io_.Cancel(); }

 private:
  Transfer io_;
  win::UniqueHandle stop_;
};

}  // namespace

std::unique_ptr<FeedPipe> NewOverlappedFeedPipe(win::UniqueHandle pipe) {
  return std::make_unique<OverlappedFeedPipe>(std::move(pipe));
}

// A write into a closed pipe fails with an error here; there is no signal
// to block.
void EnterFeedingThread() {}

}  // namespace vantrel::sys::internal
