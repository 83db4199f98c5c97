#pragma once

// The two file transfers of a job: its inputs (artifacts of earlier jobs)
// downloaded into the workspace before the script, and its artifacts
// uploaded after it. Both travel as gzip-compressed tar archives.

#include <string>
#include <vector>

#include "base/context.h"
#include "forge/api.h"

namespace vantrel::forge {

// Downloads the job's inputs (Api::GetInputs) and unpacks the archive into `workspace`. The
// download is spooled to a temporary file beside the workspace, so memory
// stays bounded whatever its size. Errors: the transport error, "inputs: %d"
// for a status other than 200, or the archive reader's error.
base::Error DownloadInputs(const base::Context& ctx, Api& c, int64_t job_id, const std::string& workspace);

// Uploads (Api::PutArtifacts) the archive of `paths` (relative to
// `workspace`), streamed while it is written. Errors: "artifacts upload: %w"
// for a transport or archive failure, "artifacts upload: %d %s" for a
// status other than 200.
base::Error UploadArtifacts(const base::Context& ctx, Api& c, int64_t job_id, const std::string& workspace,
                            const std::vector<std::string>& paths);

}  // namespace vantrel::forge
