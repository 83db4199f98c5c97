#pragma once

// Writing the transfer archive that carries a job's artifacts to the
// server: a gzip stream (default level) holding a POSIX tar archive with
// ustar headers, and PAX extended headers only where a name or size does
// not fit. Every entry is a regular file with mode 0644, its size, its
// modification time in whole seconds, and no owner, group or link name.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vantrel::runner {

// Receives the archive piecewise, in order. Returning an error stops the
// writer, which then returns that same error (so a closed upload pipe
// ends the producer with the pipe's own error).
using TarSink = std::function<base::Error(std::string_view)>;

// Streams the archive of the files `paths` under `dir` into `sink` and
// finishes it (end-of-archive marker and gzip trailer); nothing is held
// in memory beyond a fixed buffer and nothing is written to disk.
//
// Each path is relative to `dir`, written with "/", and is stored in the
// archive exactly as listed, in list order. A path is skipped without
// error when it breaks the path rule (see runner/workpath.h), cannot be
// examined, or is not a regular file after its links are followed
// (directories, devices, pipes, sockets): the archive simply lacks it.
//
// Fails with the error of opening a listed file, of reading it (also when
// it shrinks while being copied), of the sink, or of the archive library;
// with ctx.Err() when `ctx` is done between files. After a failure the
// stream is incomplete and must be discarded.
base::Error WriteTar(const base::Context& ctx, const TarSink& sink, const std::string& dir,
                     const std::vector<std::string>& paths);

}  // namespace vantrel::runner
