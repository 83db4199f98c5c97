#include "forge/transfer.h"

#include <deque>
#include <thread>

#include "base/format.h"
#include "base/mutex.h"
#include "forge/client.h"
#include "runner/archive/archive_read.h"
#include "runner/archive/archive_write.h"
#include "sys/file.h"
#include "sys/fs.h"

namespace vantrel::forge {

namespace {

// A bounded pipe between the archive producer and the HTTP body reader.
// Closing either end wakes the other: the reader sees the end (or the
// producer's error), the producer sees that nobody reads any more.
class BytePipe {
 public:
  static constexpr size_t kCapacity = 1 << 20;

  // Producer side: blocks while the pipe is full. Fails once the reading
  // end has closed.
  base::Error write(std::string_view data) {
    base::MutexLock lock(mu_);
    while (!reader_closed_ && size_ >= kCapacity) room_.wait(lock);
    if (reader_closed_) return base::Error("upload ended before the archive was read");
    chunks_.emplace_back(data);
    size_ += data.size();
    ready_.notify_all();
    return base::Error();
  }
  void closeWriter(base::Error err) {
    base::MutexLock lock(mu_);
    writer_closed_ = true;
    writer_err_ = std::move(err);
    ready_.notify_all();
  }
  // Reader side: the next chunk, "" at the end, or the producer's error.
  base::Result<std::string> read() {
    base::MutexLock lock(mu_);
    while (!writer_closed_ && chunks_.empty()) ready_.wait(lock);
    if (!chunks_.empty()) {
      std::string chunk = std::move(chunks_.front());
      chunks_.pop_front();
      size_ -= chunk.size();
      room_.notify_all();
      return chunk;
    }
    if (!writer_err_.ok()) return writer_err_;
    return std::string();
  }
  void closeReader() {
    base::MutexLock lock(mu_);
    reader_closed_ = true;
    room_.notify_all();
  }

 private:
  base::Mutex mu_;
  base::CondVar ready_, room_;
  std::deque<std::string> chunks_ GUARDED_BY(mu_);
  size_t size_ GUARDED_BY(mu_) = 0;
  bool writer_closed_ GUARDED_BY(mu_) = false;
  bool reader_closed_ GUARDED_BY(mu_) = false;
  base::Error writer_err_ GUARDED_BY(mu_);
};

// A temporary file, removed when it goes out of scope.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    file_.fd.Reset();
    if (!file_.path.empty()) (void)sys::RemoveFile(file_.path);
  }
  base::Error create(const std::string& dir) {
    auto file = sys::CreateUniqueFile(dir, ".vantrel-inputs-");
    if (!file) return file.error();
    file_ = std::move(file).value();
    return base::Error();
  }
  base::Error append(std::string_view data) { return sys::WriteAll(file_.fd.get(), data, file_.path); }
  // Reads the file from its start, piecewise.
  sys::Reader reader() {
    base::Error rewound = sys::Rewind(file_.fd.get(), file_.path);
    return [this, rewound]() -> base::Result<std::string> {
      if (!rewound.ok()) return rewound;
      std::string buf(64 << 10, '\0');
      auto n = sys::Read(file_.fd.get(), buf.data(), buf.size(), file_.path);
      if (!n) return n.error();
      buf.resize(*n);
      return buf;
    };
  }

 private:
  sys::NewFile file_;
};

}  // namespace

base::Error DownloadInputs(const base::Context& ctx, Api& c, int64_t job_id, const std::string& workspace) {
  TempFile spool;
  if (auto err = spool.create(sys::Dir(workspace)); !err.ok()) return err;
  auto status = c.GetInputs(ctx, job_id, [&spool](std::string_view data) { return spool.append(data); });
  if (!status) return status.error();
  // Fixed text: do not reword.
  if (*status != 200) return base::Errorf("inputs: %d", *status);
  return runner::archive::ReadTar(ctx, spool.reader(), workspace);
}

base::Error UploadArtifacts(const base::Context& ctx, Api& c, int64_t job_id, const std::string& workspace,
                            const std::vector<std::string>& paths) {
  BytePipe pipe;
  std::thread producer([&] {
    base::Error err = runner::archive::WriteTar(
        ctx, [&pipe](std::string_view data) { return pipe.write(data); }, workspace, paths);
    pipe.closeWriter(err);
  });
  auto resp = c.PutArtifacts(ctx, job_id, [&pipe] { return pipe.read(); });
  pipe.closeReader();  // stops a producer the request left behind
  producer.join();
  // Fixed text: do not reword.
  if (!resp) return base::Errorf("artifacts upload: %w", resp.error());
  if (resp->status != 200) {
    // Fixed text: do not reword.
    return base::Errorf("artifacts upload: %d %s", resp->status, ErrorBody(resp->body));
  }
  return base::Error();
}

}  // namespace vantrel::forge
