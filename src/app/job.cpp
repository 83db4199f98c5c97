#include "app/job.h"

#include "base/format.h"

namespace vantrel::app {

base::Error finishJob(client& c, int64_t job_id, const std::string& status, const std::string& message) {
  auto [ctx, cancel] =
      base::Context::WithTimeout(base::Context::WithoutCancel(base::Context::Background()), std::chrono::seconds(60));
  nlohmann::json request = {{"message", message}, {"status", status}};
  base::Error err = c.postJSON(ctx, base::Format("/api/v1/runner/jobs/%d/finish", job_id), request, nullptr);
  cancel();
  return err;
}

void runJob(const base::Context&, client& c, const runner::RemotePayload& payload) {
  // This build cannot execute jobs yet. The job must not be lost silently
  // or reported as passed, so it is failed with a message that says why.
  base::Error err = finishJob(c, payload.JobID, "failed",
                              "runner_system_failure: this runner build cannot execute jobs yet");
  if (err) c.log().Warn("finish", {{"job", payload.JobID}, {"err", err}});
}

}  // namespace vantrel::app
