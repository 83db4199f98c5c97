/*
 * Checks GzipWriter against zlib: what it writes must inflate as a single gzip member, come close
 * to zlib's own size, and stop at once on a sink error or cancellation. The compress helper drives
 * the writer with Write calls followed by Finish and records what the sink received, and gunzipOne
 * inflates the result and reports how it ended. Input comes from sample, seeded so that each run
 * sees the same bytes. Sizes are expressed in kGzipBlock units to place data on and around block
 * boundaries.
 */
#include "runner/archive/gzip_write.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "base/format.h"

namespace vantrel::runner::archive {
namespace {

// Log-like text with some random bytes mixed in: compressible, but not
// so regular that a missing dictionary goes unnoticed in the size.
std::string sample(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    out += base::Format("%d INFO step %d of job %d: compiled unit_%d.o\n", rng() % 100000, rng() % 50,
                        rng() % 7, rng() % 400);
    // About one line in eight is followed by a random byte.
    if (rng() % 8 == 0) out.push_back(static_cast<char>(rng()));
  }
  // The last line usually overshoots, so the text is cut to the exact size the boundary cases rely
  // on.
  out.resize(size);
  return out;
}

struct Written {
  std::string gz;
  size_t pieces = 0;
  size_t largest = 0;
  base::Error err;
};

// Writes `data` in uneven pieces, as the tar writer hands it over.
Written compress(std::string_view data, unsigned threads) {
  Written w;
  GzipWriter gz(
      base::Context::Background(),
      [&](std::string_view piece) {
        ++w.pieces;
        w.largest = std::max(w.largest, piece.size());
        w.gz.append(piece);
        return base::Error();
      },
      threads);
  // Steps grow as 1, 10, 37, 118 and so on, so writes start far smaller than a block and do not
  // line up with block boundaries.
  size_t step = 1;
  while (!data.empty() && w.err.ok()) {
    std::string_view part = data.substr(0, step);
    data.remove_prefix(part.size());
    w.err = gz.Write(part);
    step = step * 3 + 7;
  }
  // Finish is skipped after a failed Write so that w.err keeps the first error. With empty data
  // the loop never runs and Finish alone must produce a valid stream.
  if (w.err.ok()) w.err = gz.Finish();
  return w;
}

// Inflates one gzip member (header and trailer checked by zlib) and
// reports whether anything follows it.
struct Inflated {
  std::string data;
  bool one_member = false;
  int rc = Z_OK;
};
Inflated gunzipOne(const std::string& gz) {
  Inflated r;
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string buf(1 << 16, '\0');
  // A truncated stream also ends this loop: with no input left and no progress possible, inflate
  // returns Z_BUF_ERROR and not Z_OK.
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    r.rc = inflate(&z, Z_NO_FLUSH);
    r.data.append(buf.data(), buf.size() - z.avail_out);
  } while (r.rc == Z_OK);
  // Unread input after the end of the stream means that a second member or stray bytes follow.
  r.one_member = r.rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return r;
}

// zlib's own single-threaded gzip stream at the default level.
size_t zlibSize(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

TEST(GzipWriterTest, OneMemberThatReadsBackWholeAtEverySize) {
  struct Case {
    size_t size;
    unsigned threads;
  };
  // Covers empty input, one byte either side of a block, an exact block, a partial last block, one
  // thread, and more blocks than threads.
  const Case cases[] = {
      {0, 4},
      {1, 4},
      {kGzipBlock - 1, 4},
      {kGzipBlock, 4},
      {kGzipBlock + 1, 4},
      {kGzipBlock * 3 + kGzipBlock / 2, 4},
      {kGzipBlock * 3 + kGzipBlock / 2, 1},
      {kGzipBlock * 9 + 17, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Format("%d bytes, %d threads", c.size, c.threads));
    const std::string data = sample(c.size, static_cast<unsigned>(c.size));
    Written w = compress(data, c.threads);
    ASSERT_TRUE(w.err.ok()) << w.err.Message();
    EXPECT_LE(w.largest, kGzipPiece);
    Inflated got = gunzipOne(w.gz);
    EXPECT_EQ(got.rc, Z_STREAM_END);
    EXPECT_TRUE(got.one_member) << "data after the first member's trailer";
    EXPECT_TRUE(got.data == data) << "read back " << got.data.size() << " of " << data.size() << " bytes";
  }
}

// The blocks carry the window before them, so the stream compresses as
// well as a single-threaded one, within a few bytes a block (0.01% here);
// blocks that start cold, without the dictionary, lose 0.2% on this text.
TEST(GzipWriterTest, CompressesAsWellAsOneStream) {
  const std::string data = sample(kGzipBlock * 6, 3);
  Written w = compress(data, 4);
  ASSERT_TRUE(w.err.ok()) << w.err.Message();
  const size_t single = zlibSize(data);
  // The allowance is 0.05%, between the 0.01% that block framing costs and the 0.2% lost without
  // the dictionary. For a 2,000,000 byte stream that is 1000 bytes.
  EXPECT_LE(w.gz.size(), single + single / 2000) << "threaded " << w.gz.size() << ", zlib " << single;
}

TEST(GzipWriterTest, SinkErrorStopsTheWriterWithThatErrorAndNoTrailer) {
  const base::Error closed("io: read/write on closed pipe");
  for (unsigned threads : {1u, 4u}) {
    std::string got;
    int calls = 0;
    GzipWriter gz(
        base::Context::Background(),
        [&](std::string_view piece) {
          // The third piece is refused and not kept, so got holds just the first two.
          if (++calls == 3) return closed;
          got.append(piece);
          return base::Error();
        },
        threads);
    const std::string data = sample(kGzipBlock * 8, 9);
    base::Error err;
    // With compression on other threads, the error may surface in a later Write than the one whose
    // data was refused, or only in Finish, so both are checked.
    for (size_t at = 0; at < data.size() && err.ok(); at += 4096) err = gz.Write(data.substr(at, 4096));
    if (err.ok()) err = gz.Finish();
    EXPECT_TRUE(err.Is(closed)) << err.Message();
    EXPECT_EQ(calls, 3);
    // The error sticks: calling Finish again returns it and does not report success.
    EXPECT_TRUE(gz.Finish().Is(closed));
    // Without a trailer, zlib must not see a complete member in what was sent.
    EXPECT_NE(gunzipOne(got).rc, Z_STREAM_END);
  }
}

// The second sink call cancels the context but itself returns success, so the error must come from
// the writer noticing the cancellation. The count staying at 2 shows that blocks already
// compressed or queued are not sent afterwards.
TEST(GzipWriterTest, CancellationSendsNothingMore) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  int calls = 0;
  GzipWriter gz(
      ctx,
      [&, cancel = cancel](std::string_view) {
        if (++calls == 2) cancel();
        return base::Error();
      },
      2);
  const std::string data = sample(kGzipBlock * 4, 5);
  base::Error err = gz.Write(data);
  if (err.ok()) err = gz.Finish();
  EXPECT_TRUE(err.Is(base::Canceled())) << err.Message();
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vantrel::runner::archive
