#include "runner/archive/archive_write.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/format.h"
#include "runner/archive/gzip_write.h"
#include "runner/tree/treefile.h"
#include "sys/file.h"
#include "sys/fs.h"

namespace vantrel::runner::archive {

namespace {

constexpr size_t kCopyBuffer = 64 << 10;

// The writer's state seen by the library's write callback: the library
// writes the tar stream, which is compressed here on several threads.
struct SinkState {
  GzipWriter* gzip;
  base::Error err;         // the sink's own failure, returned unchanged
  bool abandoned = false;  // the archive is being cut short: pass nothing on
};

la_ssize_t writeToSink(struct archive* a, void* data, const void* buf, size_t n) {
  auto* st = static_cast<SinkState*>(data);
  if (st->abandoned) {
    archive_set_error(a, ECANCELED, "archive abandoned");
    return -1;
  }
  if (auto err = st->gzip->Write(std::string_view(static_cast<const char*>(buf), n)); !err.ok()) {
    st->err = err;
    archive_set_error(a, EIO, "%s", err.Message().c_str());
    return -1;
  }
  return static_cast<la_ssize_t>(n);
}

// Owns the library's writer. Unless the archive was closed properly, the
// sink is cut off before the library closes its filters, so that no end
// marker or gzip trailer reaches it: a stream cut short must not look like
// a complete archive. (Closing, rather than only freeing, also releases
// the compressor's state.)
class TarWriter {
 public:
  explicit TarWriter(SinkState* st) : a_(archive_write_new()), st_(st) {}
  TarWriter(const TarWriter&) = delete;
  TarWriter& operator=(const TarWriter&) = delete;
  ~TarWriter() {
    if (!closed_) {
      st_->abandoned = true;
      archive_write_close(a_);
    }
    archive_write_free(a_);
  }
  struct archive* get() const {
    return a_;
  }
  void markClosed() { closed_ = true; }

 private:
  struct archive* a_;
  SinkState* st_;
  bool closed_ = false;
};

class Entry {
 public:
  Entry() : e_(archive_entry_new()) {}
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry() { archive_entry_free(e_); }
  struct archive_entry* get() const {
    return e_;
  }

 private:
  struct archive_entry* e_;
};

base::Error libError(struct archive* a, const SinkState& st, std::string_view what) {
  if (!st.err.ok()) return st.err;
  const char* msg = archive_error_string(a);
  return base::Errorf("%s: %s", what, msg != nullptr ? msg : "archive error");
}

// Writes one entry: header, then exactly `size` bytes of the open file.
base::Error writeEntry(struct archive* a, const SinkState& st, const std::string& name, int fd,
                       const struct stat& info, const std::string& shown, char* buf) {
  Entry entry;
  archive_entry_copy_pathname(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), info.st_size);
  archive_entry_set_mtime(entry.get(), info.st_mtime, 0);
  if (archive_write_header(a, entry.get()) < ARCHIVE_WARN) return libError(a, st, "write header");

  auto left = static_cast<uint64_t>(info.st_size);
  while (left > 0) {
    auto n = sys::Read(fd, buf, static_cast<size_t>(std::min<uint64_t>(left, kCopyBuffer)), shown);
    if (!n) return n.error();
    // The header already promised `size` bytes; padding would corrupt the file.
    if (*n == 0) return base::Errorf("read %s: file shrank while it was archived", shown);
    if (archive_write_data(a, buf, *n) < 0) return libError(a, st, "write");
    left -= *n;
  }
  if (archive_write_finish_entry(a) < ARCHIVE_WARN) return libError(a, st, "write");
  return base::Error();
}

}  // namespace

base::Error WriteTar(const base::Context& ctx, const TarSink& sink, const std::string& dir,
                     const std::vector<std::string>& paths) {
  if (auto err = sys::RefuseNul("archive from", dir); !err.ok()) return err;
  GzipWriter gzip(ctx, sink, GzipWriter::DefaultThreads());
  SinkState st{&gzip, base::Error()};
  TarWriter w(&st);
  struct archive* a = w.get();
  // The stream ends with the gzip trailer: without the last call the
  // library pads its final block with zeros after it.
  if (archive_write_set_format_pax_restricted(a) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK ||
      archive_write_open(a, &st, nullptr, writeToSink, nullptr) != ARCHIVE_OK) {
    return libError(a, st, "start archive");
  }

  auto buf = std::make_unique<char[]>(kCopyBuffer);
  for (const std::string& path : paths) {
    if (ctx.Done()) return ctx.Err();
    // The one rule and link resolution that the artifact check of the job
    // used: what it accepted is what is archived here.
    auto file = tree::OpenRegularInTree(dir, path, tree::kJobWorkspace);
    if (!file.ok()) continue;
    if (auto err = writeEntry(a, st, path, file->fd.get(), file->info, file->shown, buf.get()); !err.ok())
      return err;
  }

  if (archive_write_close(a) != ARCHIVE_OK) return libError(a, st, "finish archive");
  w.markClosed();
  return gzip.Finish();
}

}  // namespace vantrel::runner::archive
