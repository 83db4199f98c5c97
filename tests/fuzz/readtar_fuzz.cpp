// Archive unpacking into a scratch workspace: whatever the archive holds,
// nothing appears outside the workspace, nothing inside it is a link, and
// the unpacked content stays within the limits.
//
// The first input byte chooses the form: odd bytes gzip the rest here (so
// the fuzzer reaches the tar reader), even bytes hand the rest on as it is
// (so it reaches the gzip reader).

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/context.h"
#include "fuzz/fuzz_check.h"
#include "runner/archive/archive_read.h"
#include "sys/process.h"

namespace fs = std::filesystem;

namespace {

std::string gzip(const uint8_t* data, size_t size) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    std::abort();
  std::string out(deflateBound(&z, size) + 32, '\0');
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// root/ws is the workspace; root must hold nothing else afterwards.
const fs::path& root() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "vantrel-fuzz-tar-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    fs::create_directory(fs::path(tmpl) / "ws");
    return fs::path(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string archive = (data[0] & 1) ? gzip(data + 1, size - 1)
                                            : std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  vantrel::runner::archive::TarLimits limits;
  limits.max_bytes = 1 << 20;
  limits.max_entries = 64;

  const fs::path ws = root() / "ws";
  bool sent = false;
  vantrel::sys::Reader source = [&]() -> vantrel::base::Result<std::string> {
    if (sent) return std::string();
    sent = true;
    return archive;
  };
  (void)vantrel::runner::archive::ReadTar(vantrel::base::Context::Background(), source, ws.string(), limits);

  for (const auto& entry : fs::directory_iterator(root())) {
    FUZZ_CHECK(entry.path().filename() == "ws", "an entry was created outside the workspace");
  }
  FUZZ_CHECK(fs::is_directory(fs::symlink_status(ws)), "the workspace is no longer a directory");
  uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(ws)) {
    const auto st = entry.symlink_status();
    FUZZ_CHECK(!fs::is_symlink(st), "a link was created in the workspace");
    FUZZ_CHECK(fs::is_directory(st) || fs::is_regular_file(st), "something other than a file was created");
    if (fs::is_regular_file(st)) bytes += fs::file_size(entry.path());
  }
  FUZZ_CHECK(bytes <= limits.max_bytes, "unpacked more than the byte limit");

  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ws)) fs::remove_all(entry.path(), ec);
  return 0;
}
