#pragma once

// Where a job's log stands for a restarted runner (runner::LogResume),
// kept in the file "logpos" (0600) of the job's spool directory and
// rewritten in place at every acknowledgement of the job's log.

#include <optional>
#include <string>
#include <string_view>

#include "runner/outputmarks.h"
#include "sys/fd.h"

namespace vantrel::service {

// The logpos record: exactly 128 bytes with a check value, so that one cut
// short or garbled does not read (nothing then: the start of the log).
std::string encodeResume(const runner::LogResume& r);
std::optional<runner::LogResume> decodeResume(std::string_view record);
std::optional<runner::LogResume> readResume(const std::string& dir);

// Rewrites logpos in place; opened at the first write. Failures leave the
// last record that was written.
class ResumeFile {
 public:
  explicit ResumeFile(std::string dir) : dir_(std::move(dir)) {}
  void Write(const runner::LogResume& r);

 private:
  const std::string dir_;
  sys::UniqueFd fd_;
  bool failed_ = false;
};

}  // namespace vantrel::service
