#pragma once

// A strict streaming gzip decoder (RFC 1952) for transfer archives. Unlike
// a decoder that stops once the data it wants has been read, it checks
// every member's trailer, the CRC-32 and the length of the data, and
// reports a stream that ends early, so that a truncated or damaged
// archive is never taken for a complete one. Members that follow each
// other are read as one stream; zero bytes after the last member (the
// padding of block-oriented writers) are ignored.

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "sys/process.h"

namespace vantrel::runner::archive {

// "gzip: invalid header": the stream (or a member after the first) does
// not begin with a gzip header for deflate data.
const base::Error& ErrGzipHeader();

// True for the decoder's own errors about the data after a valid header:
// "gzip: invalid checksum", "gzip: invalid length", "gzip: unexpected end
// of stream", or "gzip: " with the inflater's message for damaged data.
bool IsGzipDataError(const base::Error& err);

class GunzipReader {
 public:
  // Reads compressed chunks from `source` (in order, an empty chunk at the
  // end; sys::Reader), which must outlive the reader; `ctx` is kept by
  // value.
  GunzipReader(const base::Context& ctx, const sys::Reader& source);
  ~GunzipReader();
  GunzipReader(const GunzipReader&) = delete;
  GunzipReader& operator=(const GunzipReader&) = delete;

  // The next piece of decompressed data (at most 64 KiB, valid until the
  // next call); empty once the stream has ended and every trailer checked.
  // Fails with ErrGzipHeader(), a data error (IsGzipDataError), the
  // source's error unchanged, or ctx.Err(); data inflated before a failure
  // was found is returned first, and after a failure every further call
  // fails the same way.
  base::Result<std::string_view> Next();

 private:
  struct State;
  std::unique_ptr<State> st_;
};

}  // namespace vantrel::runner::archive
