#include "runner/archive/gzip_write.h"

#include <zlib.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "base/format.h"

namespace vantrel::runner::archive {

namespace {

constexpr size_t kWindow = 32 << 10;  // deflate's dictionary reaches this far back
constexpr unsigned kMaxThreads = 8;

base::Error zlibError(const z_stream& z, int rc) {
  return base::Errorf("gzip: %s", z.msg != nullptr ? z.msg : base::Format("deflate error %d", rc));
}

// Deflates one block as raw deflate data: primed with `dictionary`, ended
// with a sync flush (byte-aligned, the stream left open) or, for the last
// block, with the stream's final block.
std::string deflateBlock(std::string_view in, std::string_view dictionary, bool last, base::Error& err) {
  z_stream z{};
  // -15: raw deflate, the gzip wrapper is written by hand once for all blocks.
  int rc = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    err = zlibError(z, rc);
    return {};
  }
  if (!dictionary.empty()) {
    rc = deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                              static_cast<uInt>(dictionary.size()));
  }
  std::string out;
  // deflateBound plus room for the flush's empty stored block.
  out.resize(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  while (rc == Z_OK) {
    if (out.size() - z.total_out < 64) out.resize(out.size() * 2);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    rc = deflate(&z, flush);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR) rc = Z_OK;  // no progress possible without more room
    if (rc == Z_OK && !last && z.avail_in == 0 && z.avail_out > 0) break;
  }
  if (rc != Z_OK && rc != Z_STREAM_END) err = zlibError(z, rc);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void putLittleEndian32(std::string& out, unsigned long v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

GzipWriter::GzipWriter(const base::Context& ctx, Sink sink, unsigned threads)
    : ctx_(ctx), sink_(std::move(sink)), threads_(std::clamp(threads, 1u, kMaxThreads)) {
  pending_.reserve(kGzipBlock);
}

GzipWriter::~GzipWriter() {
  // std::async's futures wait in their destructors; the order is only
  // made explicit here.
  while (!in_flight_.empty()) {
    in_flight_.front().wait();
    in_flight_.pop_front();
  }
}

unsigned GzipWriter::DefaultThreads() {
  return std::min(std::max(std::thread::hardware_concurrency(), 1u), 4u);
}

base::Error GzipWriter::Write(std::string_view data) {
  if (!failed_.ok()) return failed_;
  while (!data.empty()) {
    size_t n = std::min(data.size(), kGzipBlock - pending_.size());
    pending_.append(data.data(), n);
    data.remove_prefix(n);
    if (pending_.size() == kGzipBlock) {
      if (auto err = submit(false); !err.ok()) return failed_ = err;
    }
  }
  return base::Error();
}

base::Error GzipWriter::Finish() {
  if (!failed_.ok()) return failed_;
  if (auto err = submit(true); !err.ok()) return failed_ = err;
  while (!in_flight_.empty()) {
    if (auto err = emitOldest(); !err.ok()) return failed_ = err;
  }
  std::string trailer;
  putLittleEndian32(trailer, crc_);
  putLittleEndian32(trailer, static_cast<unsigned long>(total_ & 0xffffffffu));
  if (auto err = send(trailer); !err.ok()) return failed_ = err;
  return base::Error();
}

base::Error GzipWriter::submit(bool last) {
  std::string in = std::exchange(pending_, std::string());
  pending_.reserve(kGzipBlock);
  std::string dictionary = std::exchange(dictionary_, std::string());
  const size_t keep = std::min(in.size(), kWindow);
  // The next block's dictionary: the end of this one, topped up from the
  // one before when this block is shorter than the window.
  dictionary_ = dictionary.substr(dictionary.size() - std::min(dictionary.size(), kWindow - keep)) +
                in.substr(in.size() - keep);
  auto work = [in = std::move(in), dictionary = std::move(dictionary), last]() {
    Compressed c;
    c.size = in.size();
    c.crc = crc32(0, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(in.size()));
    c.out = deflateBlock(in, dictionary, last, c.err);
    return c;
  };
  // The last block of a stream that never filled one is compressed here:
  // a thread would only add its start-up to a small archive.
  if (threads_ == 1 || (last && in_flight_.empty())) {
    std::promise<Compressed> done;
    done.set_value(work());
    in_flight_.push_back(done.get_future());
  } else {
    try {
      in_flight_.push_back(std::async(std::launch::async, std::move(work)));
    } catch (const std::system_error&) {
      // No thread to be had (a process or thread limit): this block, at
      // least, is compressed here.
      std::promise<Compressed> done;
      done.set_value(work());
      in_flight_.push_back(done.get_future());
    }
  }
  while (in_flight_.size() >= threads_ && !last) {
    if (auto err = emitOldest(); !err.ok()) return err;
  }
  return base::Error();
}

base::Error GzipWriter::emitOldest() {
  Compressed c = in_flight_.front().get();
  in_flight_.pop_front();
  return emit(std::move(c));
}

base::Error GzipWriter::emit(Compressed c) {
  if (!c.err.ok()) return c.err;
  if (!header_written_) {
    // Magic, deflate, no flags, no time stamp, no extra flags, Unix.
    static constexpr char kHeader[] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
    if (auto err = send(std::string_view(kHeader, sizeof kHeader)); !err.ok()) return err;
    header_written_ = true;
  }
  crc_ = crc32_combine(crc_, c.crc, static_cast<z_off_t>(c.size));
  total_ += c.size;
  return send(c.out);
}

base::Error GzipWriter::send(std::string_view data) {
  do {
    if (ctx_.Done()) return ctx_.Err();
    std::string_view piece = data.substr(0, kGzipPiece);
    if (auto err = sink_(piece); !err.ok()) return err;
    data.remove_prefix(piece.size());
  } while (!data.empty());
  return base::Error();
}

}  // namespace vantrel::runner::archive
