#pragma once

// The runner's own record of a job it runs, kept beside the job's log
// spool (<data dir>/spool/<job_id>/job.json, 0600) from the job's start
// until the server has its log and its final report. A record that is
// still there when the runner starts tells of a job that a stopped runner
// could not report; start-up sends what its spool holds and reports it.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace vantrel::spool {

struct JobRecord {
  int64_t job_id = 0;
  std::string status;     // the final status word once decided; empty while the job runs
  std::string message;    // the final message that goes with it
  bool reported = false;  // the server accepted the final report
};

// <work_dir>/spool: the directory that holds every job's spool.
std::string SpoolRoot(const std::string& work_dir);

// <work_dir>/spool/<job_id>.
std::string SpoolDirOf(const std::string& work_dir, int64_t job_id);

// Replaces the record in `dir` whole (a temporary file renamed over it),
// so a reader never sees part of one.
base::Error WriteRecord(const std::string& dir, const JobRecord& record);

// Reads the record in `dir`. Fails with the file system's error, or with
// "job record <path>: ..." when its content is not a record.
base::Result<JobRecord> ReadRecord(const std::string& dir);

// The job directories under `work_dir`'s spool root, by name; symbolic
// links and other files are not listed. No spool root: none.
std::vector<std::string> SpoolDirs(const std::string& work_dir);

}  // namespace vantrel::spool
