#pragma once

// Unpacking a transfer archive (a job's inputs) into a workspace: a gzip
// stream holding a tar archive (ustar, PAX or GNU headers).

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "sys/process.h"

namespace vantrel::runner::archive {

// Bounds on what one archive may unpack; the archive comes from outside.
struct TarLimits {
  // Bytes of file content written, over all entries.
  uint64_t max_bytes = uint64_t{10} << 30;
  // Headers read, of every type (skipped ones too).
  uint64_t max_entries = 100'000;
};

// Reads the archive from `source` (chunks in order, an empty chunk at the
// end; sys::Reader) and unpacks it into the existing directory `dir`,
// streaming through a fixed buffer.
//
// `dir` is a job's workspace. Only regular files are extracted;
// directories, hard and symbolic links, devices and the like are skipped
// without effect. An entry's name is cleaned lexically and the file is
// created afresh at `dir`/<cleaned name> through CreateInTree
// (runner/tree/treefile.h), with missing parent directories created (0755).
// Files get mode 0644 and the time of extraction, whatever the archive
// says; a later entry with the same name replaces an earlier one.
//
// The archive counts as read only when the whole gzip stream is: every
// member's CRC-32 and length are checked, and the stream is read to its
// end after the tar end-of-archive marker. A caller that gets an error
// must therefore treat everything unpacked as suspect (the job fails).
//
// Errors (entries unpacked before stay on disk; the entry being unpacked
// when the error came is removed again):
// - "unsafe path %q" with the name as stored, when the cleaned name is
//   "." or "..", climbs out with "../", is absolute, or its destination
//   would pass through or be a symbolic link;
// - "gzip: invalid header" when the stream is not gzip (nothing written);
// - the source's own error, unchanged;
// - "read archive: gzip: invalid checksum", "read archive: gzip: invalid
//   length", "read archive: gzip: unexpected end of stream" for a damaged
//   or truncated gzip stream, "read archive: data after the end of the
//   archive" for anything but zero padding after the tar data, and
//   "read archive: ..." for a broken tar stream;
// - "archive too large: ..." when `limits` are exceeded (checked before
//   a file is created, so no partial file is left for that entry);
// - the error of creating a directory or writing a file;
// - ctx.Err() when `ctx` is done.
base::Error ReadTar(const base::Context& ctx, const sys::Reader& source, const std::string& dir,
                    const TarLimits& limits = {});

}  // namespace vantrel::runner::archive
