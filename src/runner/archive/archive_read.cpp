#include "runner/archive/archive_read.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>

#include "base/format.h"
#include "runner/archive/gunzip.h"
#include "runner/tree/treefile.h"
#include "runner/tree/workpath.h"
#include "sys/file.h"
#include "sys/fs.h"

namespace vantrel::runner::archive {

namespace {

constexpr size_t kCopyBuffer = 64 << 10;

// Bytes the decompressed stream may hold after the tar end-of-archive
// marker: the padding of the last record (10240 bytes for most writers).
constexpr size_t kMaxTrailer = 1 << 20;

// The reader's state seen by the library's read callback.
struct SourceState {
  GunzipReader* gunzip;
  base::Error err;  // the decoder's, the source's or the context's failure
};

// Hands the library the next piece of the decompressed tar stream. The
// gzip layer is decoded here rather than by the library, whose decoder
// neither checks the trailer's CRC-32 and length nor reads the stream to
// its end once the tar data is complete.
la_ssize_t readFromSource(struct archive* a, void* data, const void** out) {
  auto* st = static_cast<SourceState*>(data);
  auto next = st->gunzip->Next();
  if (!next.ok()) {
    st->err = next.error();
    archive_set_error(a, EIO, "%s", st->err.Message().c_str());
    return -1;
  }
  *out = next->data();
  return static_cast<la_ssize_t>(next->size());
}

class TarReader {
 public:
  TarReader() : a_(archive_read_new()) {}
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;
  ~TarReader() { archive_read_free(a_); }
  struct archive* get() const {
    return a_;
  }

 private:
  struct archive* a_;
};

base::Error readError(struct archive* a, const SourceState& st) {
  if (IsGzipDataError(st.err)) return base::Errorf("read archive: %w", st.err);
  if (!st.err.ok()) return st.err;
  const char* msg = archive_error_string(a);
  return base::Errorf("read archive: %s", msg != nullptr ? msg : "archive error");
}

bool unsafeName(const std::string& dir, std::string_view name, const std::string& cleaned) {
  if (!name.empty() && name.front() == '/') return true;
  if (cleaned == "." || cleaned == ".." || cleaned.rfind("../", 0) == 0 || cleaned.front() == '/')
    return true;
  return tree::PassesThroughSymlink(dir, cleaned);
}

// Reads the decompressed stream to its end after the tar end-of-archive
// marker, so that every gzip trailer is checked: an archive is complete
// only when the whole stream is. What follows the marker may only be the
// zero padding of the last record.
base::Error finish(GunzipReader& gunzip) {
  size_t trailing = 0;
  for (;;) {
    auto next = gunzip.Next();
    if (!next.ok()) {
      if (IsGzipDataError(next.error())) return base::Errorf("read archive: %w", next.error());
      return next.error();
    }
    if (next->empty()) return base::Error();
    trailing += next->size();
    if (trailing > kMaxTrailer || next->find_first_not_of('\0') != std::string_view::npos) {
      return base::Error("read archive: data after the end of the archive");
    }
  }
}

// Unpacks the current entry's data into `dir`/`name`; adds the bytes to
// `*total`. A file that fails half-way is removed again.
base::Error extract(const base::Context& ctx, struct archive* a, const SourceState& st,
                    const std::string& dir, const std::string& name, uint64_t max_bytes, uint64_t* total,
                    char* buf) {
  auto created = tree::CreateInTree(dir, name, tree::kJobWorkspace, 0644);
  if (!created.ok()) return created.error();
  const std::string dest = sys::JoinPath(dir, name);
  const int fd = created->get();
  base::Error err;
  while (err.ok()) {
    la_ssize_t n = archive_read_data(a, buf, kCopyBuffer);
    if (n == 0) break;
    if (n < 0) {
      err = readError(a, st);
      break;
    }
    *total += static_cast<uint64_t>(n);
    if (*total > max_bytes) {
      err = base::Errorf("archive too large: more than %d bytes", max_bytes);
      break;
    }
    err = sys::WriteAll(fd, std::string_view(buf, static_cast<size_t>(n)), dest);
    if (err.ok() && ctx.Done()) err = ctx.Err();
  }
  if (created->Close() != 0 && err.ok()) err = sys::OsError("close", dest, errno);
  // An entry cut short is not left behind as if it were whole.
  if (!err.ok()) (void)tree::RemoveInTree(dir, name, tree::kJobWorkspace);
  return err;
}

}  // namespace

base::Error ReadTar(const base::Context& ctx, const sys::Reader& source, const std::string& dir,
                    const TarLimits& limits) {
  if (auto err = sys::RefuseNul("unpack into", dir); !err.ok()) return err;
  GunzipReader gunzip(ctx, source);
  SourceState st{&gunzip, base::Error()};
  TarReader r;
  struct archive* a = r.get();
  if (archive_read_support_format_tar(a) != ARCHIVE_OK ||
      archive_read_open(a, &st, nullptr, readFromSource, nullptr) != ARCHIVE_OK) {
    return readError(a, st);
  }

  auto buf = std::make_unique<char[]>(kCopyBuffer);
  uint64_t entries = 0;
  uint64_t total = 0;
  for (;;) {
    if (ctx.Done()) return ctx.Err();
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) return finish(gunzip);
    // Warnings (a name not convertible to the locale's charset) leave the
    // name as stored, which is what is wanted here.
    if (rc < ARCHIVE_WARN) return readError(a, st);
    if (++entries > limits.max_entries) {
      return base::Errorf("archive too large: more than %d entries", limits.max_entries);
    }
    // Hard links come as regular files with a link target; skip them too.
    if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) != nullptr) continue;

    const char* stored = archive_entry_pathname(e);
    std::string name = stored != nullptr ? stored : "";
    std::string cleaned = tree::CleanPath(name);
    // Fixed text: do not reword.
    if (unsafeName(dir, name, cleaned)) return base::Errorf("unsafe path %q", name);

    la_int64_t size = archive_entry_size(e);
    if (size < 0 || static_cast<uint64_t>(size) > limits.max_bytes - total) {
      return base::Errorf("archive too large: more than %d bytes", limits.max_bytes);
    }
    if (auto err = extract(ctx, a, st, dir, cleaned, limits.max_bytes, &total, buf.get()); !err.ok()) {
      return err;
    }
  }
}

}  // namespace vantrel::runner::archive
