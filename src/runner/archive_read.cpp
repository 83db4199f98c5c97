#include "runner/archive_read.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/format.h"
#include "base/fs.h"
#include "runner/workpath.h"

namespace vantrel::runner {

namespace {

constexpr size_t kCopyBuffer = 64 << 10;

// The reader's state seen by the library's read callback.
struct SourceState {
  const base::Context* ctx;
  const base::Reader* source;
  std::string chunk;     // what the library is reading now
  bool checked = false;  // the gzip magic has been seen
  bool ended = false;    // the source gave its last chunk
  base::Error err;       // the source's or the context's failure, returned unchanged
};

la_ssize_t fail(struct archive* a, SourceState& st, base::Error err) {
  archive_set_error(a, EIO, "%s", err.Message().c_str());
  st.err = std::move(err);
  return -1;
}

// Hands the library the next chunk of the source. The first bytes must be
// a gzip header (magic and deflate method): the library's gzip filter
// would otherwise take any other stream for an empty one.
la_ssize_t readFromSource(struct archive* a, void* data, const void** out) {
  auto* st = static_cast<SourceState*>(data);
  if (st->checked) st->chunk.clear();
  if (st->ended) return 0;
  for (;;) {
    if (st->ctx->Done()) return fail(a, *st, st->ctx->Err());
    auto next = (*st->source)();
    if (!next.ok()) return fail(a, *st, next.error());
    bool end = next->empty();
    st->ended = end;
    st->chunk += *next;
    if (!st->checked) {
      if (!end && st->chunk.size() < 3) continue;
      if (st->chunk.size() < 3 || st->chunk[0] != '\x1f' || st->chunk[1] != '\x8b' || st->chunk[2] != 8) {
        return fail(a, *st, base::Error("gzip: invalid header"));
      }
      st->checked = true;
    }
    *out = st->chunk.data();
    return static_cast<la_ssize_t>(st->chunk.size());
  }
}

class TarReader {
 public:
  TarReader() : a_(archive_read_new()) {}
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;
  ~TarReader() { archive_read_free(a_); }
  struct archive* get() const { return a_; }

 private:
  struct archive* a_;
};

base::Error readError(struct archive* a, const SourceState& st) {
  if (st.err) return st.err;
  const char* msg = archive_error_string(a);
  return base::Errorf("read archive: %s", msg != nullptr ? msg : "archive error");
}

bool unsafeName(const std::string& dir, std::string_view name, const std::string& cleaned) {
  if (!name.empty() && name.front() == '/') return true;
  if (cleaned == "." || cleaned == ".." || cleaned.rfind("../", 0) == 0 || cleaned.front() == '/') return true;
  return PassesThroughSymlink(dir, cleaned);
}

base::Error writeAll(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return base::OsError("write", path, errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return base::Error();
}

// Unpacks the current entry's data into `dest`; adds the bytes to `*total`.
base::Error extract(const base::Context& ctx, struct archive* a, const SourceState& st, const std::string& dest,
                    uint64_t max_bytes, uint64_t* total, char* buf) {
  if (auto err = base::MkdirAll(base::Dir(dest), 0755)) return err;
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return base::OsError("open", dest, errno);
  base::Error err;
  if (::fchmod(fd, 0644) != 0) err = base::OsError("chmod", dest, errno);
  while (!err) {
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
    err = writeAll(fd, buf, static_cast<size_t>(n), dest);
    if (!err && ctx.Done()) err = ctx.Err();
  }
  if (::close(fd) != 0 && !err) err = base::OsError("close", dest, errno);
  return err;
}

}  // namespace

base::Error ReadTar(const base::Context& ctx, const base::Reader& source, const std::string& dir,
                    const TarLimits& limits) {
  SourceState st{&ctx, &source, std::string(), false, false, base::Error()};
  TarReader r;
  struct archive* a = r.get();
  if (archive_read_append_filter(a, ARCHIVE_FILTER_GZIP) != ARCHIVE_OK ||
      archive_read_support_format_tar(a) != ARCHIVE_OK ||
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
    if (rc == ARCHIVE_EOF) return base::Error();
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
    std::string cleaned = CleanPath(name);
    if (unsafeName(dir, name, cleaned)) return base::Errorf("unsafe path %q", name);

    la_int64_t size = archive_entry_size(e);
    if (size < 0 || static_cast<uint64_t>(size) > limits.max_bytes - total) {
      return base::Errorf("archive too large: more than %d bytes", limits.max_bytes);
    }
    if (auto err = extract(ctx, a, st, base::JoinPath(dir, cleaned), limits.max_bytes, &total, buf.get())) {
      return err;
    }
  }
}

}  // namespace vantrel::runner
