/*
 * Keeps a job's state as one line of JSON in its spool directory, and finds those directories
 * again by listing the spool root. WriteRecord and ReadRecord must agree on the file name and the
 * four keys, since a record without one of them is refused.
 */
#include "spool/jobrecord.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "sys/file.h"
#include "sys/fs.h"

namespace vantrel::spool {

namespace {

constexpr const char* kRecordName = "job.json";

}  // namespace

std::string SpoolRoot(const std::string& work_dir) { return sys::JoinPath(work_dir, "spool"); }

std::string SpoolDirOf(const std::string& work_dir, int64_t job_id) {
  return sys::JoinPath(SpoolRoot(work_dir), std::to_string(job_id));
}

base::Error WriteRecord(const std::string& dir, const JobRecord& r) {
  nlohmann::json j = {
      {"job_id", r.job_id}, {"message", r.message}, {"reported", r.reported}, {"status", r.status}};
  std::string path = sys::JoinPath(dir, kRecordName);
  std::string tmp = path + ".tmp";
  (void)sys::RemoveFile(tmp);  // a leftover of a killed runner
  // Job text may hold bytes that are not UTF-8; the replace handler substitutes them, where the
  // default one would make dump throw.
  return sys::WriteFileAtomic(path, tmp,
                              j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", 0600);
}

base::Result<JobRecord> ReadRecord(const std::string& dir) {
  std::string path = sys::JoinPath(dir, kRecordName);
  auto text = sys::ReadFile(path);
  if (!text) return text.error();
  try {
    // Bad syntax, a missing key and a value of the wrong type all throw and end in the catch
    // below.
    nlohmann::json j = nlohmann::json::parse(*text);
    JobRecord r;
    r.job_id = j.at("job_id").get<int64_t>();
    r.status = j.at("status").get<std::string>();
    r.message = j.at("message").get<std::string>();
    r.reported = j.at("reported").get<bool>();
    // An empty status passes: it marks a job with no outcome yet.
    if (!r.status.empty() && r.status != "success" && r.status != "failed" && r.status != "canceled") {
      return base::Errorf("job record %s: unknown status %q", path, r.status);
    }
    return r;
  } catch (const nlohmann::json::exception& e) {
    return base::Errorf("job record %s: %s", path, e.what());
  }
}

std::vector<std::string> SpoolDirs(const std::string& work_dir) {
  std::vector<std::string> out;
  std::string root = SpoolRoot(work_dir);
  auto entries = sys::ListDir(root);
  if (!entries) return out;
  for (const sys::DirEntry& e : *entries) {
    if (e.type == sys::EntryType::dir) out.push_back(sys::JoinPath(root, e.name));
  }
  // The order is that of text, so job 10 comes before job 9.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vantrel::spool
