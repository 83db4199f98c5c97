/*
 * Feeds GunzipReader streams built with zlib, both whole and damaged, and checks the data it
 * yields and the exact error text. The gunzip helper drains a reader until it returns an empty
 * chunk or an error, keeping whatever data came first, and the table runs each stream through it
 * at several chunk sizes. A separate test covers errors that come from the source or the context
 * and not from the gzip data.
 */
#include "runner/archive/gunzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "runner/testdata/fixture.h"

namespace vantrel::runner::archive {
namespace {

// One gzip member holding `data`.
std::string gzipMember(const std::string& data) {
  z_stream z{};
  // 15 window bits give the full 32 KiB window; adding 16 makes zlib write a gzip header and
  // trailer.
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // One Z_FINISH call can complete the stream only because the output buffer was sized from
  // deflateBound.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Outcome {
  std::string data;
  std::string err;
};

// Data and error are both returned, since a damaged stream may still deliver bytes before the
// fault is noticed.
Outcome gunzip(const std::string& stream, size_t chunk) {
  auto reader = fixture::chunkedReader(stream, chunk);
  GunzipReader r(base::Context::Background(), reader);
  Outcome out;
  for (;;) {
    auto next = r.Next();
    if (!next.ok()) {
      out.err = next.error().Message();
      // Failures stay.
      auto again = r.Next();
      EXPECT_FALSE(again.ok());
      return out;
    }
    if (next->empty()) return out;
    out.data.append(*next);
  }
}

TEST(GunzipReaderTest, Table) {
  const std::string big(200000, 'z');
  const std::string one = gzipMember("hello, ");
  const std::string two = gzipMember(big);
  std::string bad_crc = one;
  // The trailer is a four-byte checksum followed by a four-byte length, so this flips a bit in the
  // checksum's first byte.
  bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 1);
  std::string bad_len = one;
  // Flips the lowest bit of the length's top byte: 7 becomes 0x01000007, while the checksum stays
  // right.
  bad_len[bad_len.size() - 1] = static_cast<char>(bad_len[bad_len.size() - 1] ^ 1);
  struct Case {
    std::string label, stream, want_data, want_err;
  } cases[] = {
      {"one member", one, "hello, ", ""},
      {"members in a row", one + two, "hello, " + big, ""},
      {"zero padding after the last member", one + std::string(10000, '\0'), "hello, ", ""},
      {"an empty stream", "", "", "gzip: invalid header"},
      {"not gzip", "hello", "", "gzip: invalid header"},
      {"garbage after a member", one + "junk", "hello, ", "gzip: invalid header"},
      {"padding, then garbage", one + std::string(100, '\0') + "x", "hello, ", "gzip: invalid header"},
      {"no trailer", one.substr(0, one.size() - 8), "hello, ", "gzip: unexpected end of stream"},
      {"half a trailer", one.substr(0, one.size() - 3), "hello, ", "gzip: unexpected end of stream"},
      {"cut in the data", two.substr(0, two.size() / 2), "?", "gzip: unexpected end of stream"},
      {"only a header", one.substr(0, 10), "", "gzip: unexpected end of stream"},
      {"wrong checksum", bad_crc, "hello, ", "gzip: invalid checksum"},
      {"wrong length", bad_len, "hello, ", "gzip: invalid length"},
  };
  for (const auto& c : cases) {
    // Single bytes split the header and trailer at every position, 7 puts the breaks at odd
    // places, and 1 MiB delivers each stream in one read.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      SCOPED_TRACE(c.label + ", chunks of " + std::to_string(chunk));
      Outcome got = gunzip(c.stream, chunk);
      EXPECT_EQ(got.err, c.want_err);
      if (c.want_data != "?") {  // "?": whatever came before the cut
        EXPECT_EQ(got.data, c.want_data);
      }
    }
  }
}

TEST(GunzipReaderTest, SourceErrorsAndCancellationAreReturnedUnchanged) {
  const base::Error reset("read tcp: connection reset by peer");
  std::string member = gzipMember(std::string(100000, 'q'));
  int calls = 0;
  sys::Reader failing = [&]() -> base::Result<std::string> {
    // Twenty bytes get past the 10-byte header and stop inside the compressed data, so the reader
    // has to ask again and meets the error.
    if (calls++ == 0) return member.substr(0, 20);
    return reset;
  };
  GunzipReader r(base::Context::Background(), failing);
  base::Error err;
  // Bounded, so a reader that kept returning success could not hang the test.
  for (int i = 0; i < 100 && err.ok(); ++i) {
    auto next = r.Next();
    if (!next.ok()) err = next.error();
  }
  EXPECT_TRUE(err.Is(reset)) << err.Message();
  // A failing connection must stay distinguishable from a corrupt archive.
  EXPECT_FALSE(IsGzipDataError(err));

  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // Cancelled before the first read: the stream is intact, so the error can only come from the
  // context.
  cancel();
  auto whole = fixture::chunkedReader(member, 100);
  GunzipReader cancelled(ctx, whole);
  auto next = cancelled.Next();
  ASSERT_FALSE(next.ok());
  EXPECT_TRUE(next.error().Is(base::Canceled()));
}

}  // namespace
}  // namespace vantrel::runner::archive
