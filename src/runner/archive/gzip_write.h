#pragma once

// A gzip writer (RFC 1952) that compresses on several threads and still
// writes one ordinary gzip member, as gzip itself would at its default
// level: the data is cut into blocks of kGzipBlock bytes, each block is
// deflated on its own thread with the 32 KiB before it as its dictionary
// and ends on a byte boundary (a sync flush), the last one ends the
// deflate stream, and the blocks' CRC-32s are combined in order. Any gzip
// reader reads the result; it is a few bytes per block larger than a
// single-threaded stream.
//
// Memory stays bounded: at most `threads` blocks are in flight, each
// with its input and compressed output. Output reaches the sink in order,
// on the caller's thread, in pieces of at most kGzipPiece bytes, so a slow
// sink slows the writer down.
//
// Not thread-safe: one caller writes, then finishes.

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace vantrel::runner::archive {

inline constexpr size_t kGzipBlock = 1 << 20;
inline constexpr size_t kGzipPiece = 64 << 10;

class GzipWriter {
 public:
  using Sink = std::function<base::Error(std::string_view)>;

  // `threads` compressors at most (1: everything on the caller's thread).
  // Once `ctx` is done, nothing more reaches the sink and the writer fails
  // with ctx.Err(); `ctx` is kept by value.
  GzipWriter(const base::Context& ctx, Sink sink, unsigned threads);
  // Waits for the blocks still being compressed; writes nothing more.
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Takes the next piece of the uncompressed data. Fails with the sink's
  // own error, unchanged, with ctx.Err(), or with "gzip: ..." when zlib
  // fails; after a failure the writer only fails again with the same error.
  base::Error Write(std::string_view data);

  // Compresses what is left, ends the deflate stream and writes the
  // trailer. Without it the output lacks its end and its trailer, so a
  // stream cut short never reads as complete.
  base::Error Finish();

  // The compressors a writer of transfer archives uses on this host.
  static unsigned DefaultThreads();

 private:
  struct Compressed {
    std::string out;
    unsigned long crc = 0;
    size_t size = 0;
    base::Error err;
  };

  base::Error submit(bool last);
  base::Error emitOldest();
  base::Error emit(Compressed c);
  base::Error send(std::string_view data);

  base::Context ctx_;
  Sink sink_;
  unsigned threads_;
  std::string pending_;     // input of the block being filled
  std::string dictionary_;  // the last 32 KiB before pending_
  std::deque<std::future<Compressed>> in_flight_;
  bool header_written_ = false;
  unsigned long crc_ = 0;
  unsigned long long total_ = 0;
  base::Error failed_;
};

}  // namespace vantrel::runner::archive
