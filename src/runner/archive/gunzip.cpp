#include "runner/archive/gunzip.h"

#include <zlib.h>

#include <string>

#include "base/format.h"

namespace vantrel::runner::archive {

namespace {

constexpr size_t kOutBuffer = 64 << 10;

struct DataError : base::ErrorDetail {};

base::Error dataError(std::string_view what) {
  return base::Error(base::Format("gzip: %s", what), std::make_shared<DataError>());
}

}  // namespace

const base::Error& ErrGzipHeader() {
  static const base::Error err("gzip: invalid header");
  return err;
}

bool IsGzipDataError(const base::Error& err) { return err.As<DataError>() != nullptr; }

struct GunzipReader::State {
  base::Context ctx = base::Context::Background();  // a cheap shared handle, kept by value
  const sys::Reader* source;
  z_stream z{};
  bool z_ready = false;  // inflateInit2 succeeded
  std::string in;        // compressed bytes; in[pos...] not consumed yet
  size_t pos = 0;
  bool source_ended = false;
  bool in_member = false;  // between a member's header and its trailer
  bool any_member = false;
  bool done = false;
  base::Error err;  // sticky
  std::unique_ptr<unsigned char[]> out = std::make_unique<unsigned char[]>(kOutBuffer);

  size_t available() const { return in.size() - pos; }

  // Appends the source's next chunk; false when it failed (err is set).
  bool pull() {
    if (source_ended) return true;
    if (ctx.Done()) {
      err = ctx.Err();
      return false;
    }
    auto next = (*source)();
    if (!next.ok()) {
      err = next.error();
      return false;
    }
    in.erase(0, pos);
    pos = 0;
    if (next->empty()) source_ended = true;
    in += *next;
    return true;
  }

  // Checks the next member's first bytes (magic and the deflate method)
  // and readies the inflater; false at the clean end of the stream or on
  // failure (err is set).
  bool startMember() {
    while (available() < 3 && !source_ended) {
      if (!pull()) return false;
    }
    if (any_member && (available() == 0 || in[pos] == '\0')) return skipPadding();
    const char* p = in.data() + pos;
    if (available() < 3 || p[0] != '\x1f' || p[1] != '\x8b' || p[2] != 8) {
      err = ErrGzipHeader();
      return false;
    }
    int rc = z_ready ? inflateReset(&z) : inflateInit2(&z, 15 + 16);  // 16: a gzip wrapper, trailer checked
    if (rc != Z_OK) {
      err = dataError(z.msg != nullptr ? z.msg : "cannot start the inflater");
      return false;
    }
    z_ready = true;
    in_member = true;
    any_member = true;
    return true;
  }

  // After the last member: zeros to the end of the stream are the padding
  // of a block-oriented writer, anything else is not gzip.
  bool skipPadding() {
    for (;;) {
      for (; pos < in.size(); ++pos) {
        if (in[pos] != '\0') {
          err = ErrGzipHeader();
          return false;
        }
      }
      if (source_ended) {
        done = true;
        return false;
      }
      if (!pull()) return false;
    }
  }

  base::Error inflateError(int rc) const {
    std::string msg = z.msg != nullptr ? z.msg : "";
    if (msg == "incorrect data check") return dataError("invalid checksum");
    if (msg == "incorrect length check") return dataError("invalid length");
    if (msg == "incorrect header check" || msg == "unknown compression method" ||
        msg == "unknown header flags set") {
      return ErrGzipHeader();
    }
    if (msg.empty()) msg = base::Format("inflate error %d", rc);
    return dataError(msg);
  }
};

GunzipReader::GunzipReader(const base::Context& ctx, const sys::Reader& source)
    : st_(std::make_unique<State>()) {
  st_->ctx = ctx;
  st_->source = &source;
}

GunzipReader::~GunzipReader() {
  if (st_->z_ready) inflateEnd(&st_->z);
}

base::Result<std::string_view> GunzipReader::Next() {
  State& s = *st_;
  for (;;) {
    if (!s.err.ok()) return s.err;
    if (s.done) return std::string_view();
    if (s.ctx.Done()) {
      s.err = s.ctx.Err();
      continue;
    }
    if (!s.in_member) {
      s.startMember();
      continue;
    }
    if (s.available() == 0 && !s.source_ended) {
      if (!s.pull()) continue;
    }
    s.z.next_in = reinterpret_cast<Bytef*>(s.in.data() + s.pos);
    s.z.avail_in = static_cast<uInt>(s.available());
    s.z.next_out = s.out.get();
    s.z.avail_out = kOutBuffer;
    int rc = inflate(&s.z, Z_NO_FLUSH);
    s.pos = s.in.size() - s.z.avail_in;
    size_t produced = kOutBuffer - s.z.avail_out;
    if (rc == Z_STREAM_END) {
      s.in_member = false;
    } else if (rc == Z_BUF_ERROR || (rc == Z_OK && produced == 0)) {
      // No progress without more input.
      if (s.available() == 0 && s.source_ended) s.err = dataError("unexpected end of stream");
    } else if (rc != Z_OK) {
      s.err = s.inflateError(rc);
    }
    // Data the inflater produced goes out before an error it then found
    // (the next call reports it), however the input was cut into chunks.
    if (produced > 0) return std::string_view(reinterpret_cast<const char*>(s.out.get()), produced);
  }
}

}  // namespace vantrel::runner::archive
