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

namespace vantrel::runner::archive {

// Receives the archive piecewise, in order. Returning an error stops the
// writer, which then returns that same error (so a closed upload pipe
// ends the producer with the pipe's own error).
using TarSink = std::function<base::Error(std::string_view)>;

// Streams the archive of the files `paths` under `dir` into `sink` and
// finishes it (end-of-archive marker and gzip trailer); nothing is held
// in memory beyond a few compression blocks (runner/archive/gzip_write.h: the
// stream is compressed on several threads) and nothing is written to disk.
//
// `dir` is a job's workspace. Each path is relative to it, written with
// "/", and is stored in the archive exactly as listed, in list order. A
// path is skipped without error when OpenRegularInTree (runner/tree/treefile.h)
// with kJobWorkspace refuses it: it breaks the path rule, its links lead
// out of the workspace as the job's container reads them, it is missing,
// or it is not a regular file (directories, devices, pipes, sockets): the
// archive simply lacks it. The job's artifact check applies the same
// function, so a listed file it accepted is archived; the file archived is
// the one examined (opened without following a link, then fstat-ed).
//
// Fails with the error of opening a listed file, of reading it (also when
// it shrinks while being copied), of the sink, or of the archive library;
// with ctx.Err() when `ctx` is done between files or pieces of output. After a failure the
// stream is incomplete and must be discarded.
base::Error WriteTar(const base::Context& ctx, const TarSink& sink, const std::string& dir,
                     const std::vector<std::string>& paths);

}  // namespace vantrel::runner::archive
