// The feeding of a child's input, with a pipe of this test's own in place
// of the system's: what goes in and in which order, a reader's error, and
// a Stop while a write waits for room.

#include "sys/process_stdin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel::sys::internal {
namespace {

// Takes at most `room` bytes per write; with `full`, a write waits until
// Interrupt.
class FakePipe : public FeedPipe {
 public:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::string written;
    bool full = false;
    bool waiting = false;
    bool interrupted = false;
    bool closed = false;
  };
  FakePipe(State& s, size_t room) : s_(s), room_(room) {}

  base::Error Prepare() override { return base::Error(); }
  std::optional<size_t> WriteSome(std::string_view data) override {
    std::unique_lock lock(s_.mu);
    if (s_.full) {
      s_.waiting = true;
      s_.cv.notify_all();
      s_.cv.wait(lock, [&] { return s_.interrupted; });
      return std::nullopt;
    }
    size_t n = std::min(room_, data.size());
    s_.written.append(data.substr(0, n));
    return n;
  }
  void Interrupt() override {
    std::lock_guard lock(s_.mu);
    s_.interrupted = true;
    s_.cv.notify_all();
  }
  void Close() override {
    std::lock_guard lock(s_.mu);
    s_.closed = true;
    s_.cv.notify_all();
  }

 private:
  State& s_;
  size_t room_;
};

// A reader that hands out `chunks` in turn, then the end (or `fail`).
Reader Chunks(std::vector<base::Result<std::string>> chunks) {
  auto next = std::make_shared<size_t>(0);
  return [chunks = std::move(chunks), next]() -> base::Result<std::string> {
    if (*next < chunks.size()) return chunks[(*next)++];
    return std::string();
  };
}

TEST(StdinFeeder, WritesTheDataThenEachChunkWholeAndCloses) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<base::Result<std::string>> chunks;
    std::string want_written;
    std::string want_error;  // empty: none
    int want_wakes;
  };
  const std::vector<Case> cases = {
      {"data only", "hello world", {}, "hello world", "", 0},
      {"data, then chunks", "head;", {std::string("abc"), std::string("defgh")}, "head;abcdefgh", "", 0},
      {"chunks only", "", {std::string("x"), std::string("yz")}, "xyz", "", 0},
      {"a reader error ends it",
       "head;",
       {std::string("abc"), base::Error("boom"), std::string("late")},
       "head;abc",
       "boom",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePipe::State state;
    int wakes = 0;
    Reader reader = c.chunks.empty() ? Reader() : Chunks(c.chunks);
    {
      StdinFeeder feeder(std::make_unique<FakePipe>(state, 2), c.data, reader, [&] { ++wakes; });
      ASSERT_TRUE(feeder.Start().ok());
      {
        // Closing is the feeding's last step; a Stop before it would cut
        // the reader's turns short.
        std::unique_lock lock(state.mu);
        state.cv.wait(lock, [&] { return state.closed; });
      }
      feeder.Stop();
      EXPECT_EQ(feeder.ReaderError().Message(), c.want_error);
    }
    EXPECT_EQ(state.written, c.want_written);
    EXPECT_TRUE(state.closed);
    EXPECT_EQ(wakes, c.want_wakes);
  }
}

TEST(StdinFeeder, StopEndsAWriteThatWaitsForRoom) {
  FakePipe::State state;
  state.full = true;
  const std::string data = "never read";
  const Reader no_reader;
  StdinFeeder feeder(std::make_unique<FakePipe>(state, 2), data, no_reader, [] {});
  ASSERT_TRUE(feeder.Start().ok());
  {
    std::unique_lock lock(state.mu);
    state.cv.wait(lock, [&] { return state.waiting; });
  }
  feeder.Stop();
  EXPECT_TRUE(state.interrupted);
  EXPECT_TRUE(state.closed);
  EXPECT_EQ(state.written, "");
}

}  // namespace
}  // namespace vantrel::sys::internal
