#include "runner/timeout.h"

#include "base/format.h"

namespace vantrel::runner {

namespace {

// Any count of whole seconds, without overflow; none below zero.
std::string formatSeconds(int64_t secs) {
  if (secs <= 0) return "0s";
  const int64_t h = secs / 3600, m = secs % 3600 / 60, s = secs % 60;
  std::string out;
  if (h > 0) out += base::Format("%dh", h);
  if (m > 0) out += base::Format("%dm", m);
  if (s > 0 || out.empty()) out += base::Format("%ds", s);
  return out;
}

}  // namespace

std::string FormatLimit(std::chrono::nanoseconds span) {
  // Round to the nearest second, halves away from zero. Whole seconds of
  // any nanosecond count fit, so nothing here can overflow.
  int64_t ns = span.count();
  int64_t secs = ns / 1'000'000'000;
  int64_t rest = ns % 1'000'000'000;
  if (rest >= 500'000'000) ++secs;
  if (rest <= -500'000'000) --secs;
  return formatSeconds(secs);
}

std::string TimedOutLine(std::chrono::seconds limit, std::string_view source) {
  // Fixed texts of the job log and the failure message: do not reword.
  std::string_view text = source;
  if (source == "job") text = "timeout in vtrl-ci-cd.yml";
  if (source == "runner") text = "runner maximum job duration";
  if (source == "server") text = "server default (ci.timeout_seconds)";
  return base::Format("Job timed out after %s (limit: %s)", formatSeconds(limit.count()), text);
}

}  // namespace vantrel::runner
