#include "runner/timeout.h"

#include "base/format.h"

namespace vantrel::runner {

std::string FormatLimit(std::chrono::nanoseconds span) {
  using namespace std::chrono;
  // Round to the nearest second, halves away from zero.
  int64_t ns = span.count();
  int64_t secs = ns / 1'000'000'000;
  int64_t rest = ns % 1'000'000'000;
  if (rest >= 500'000'000) ++secs;
  if (rest <= -500'000'000) --secs;
  int64_t h = secs / 3600, m = secs % 3600 / 60, s = secs % 60;
  std::string out;
  if (h > 0) out += base::Format("%dh", h);
  if (m > 0) out += base::Format("%dm", m);
  if (s > 0 || out.empty()) out += base::Format("%ds", s);
  return out;
}

std::string TimedOutLine(std::chrono::nanoseconds limit, std::string_view source) {
  std::string_view text = source;
  if (source == "job") text = "timeout in vtrl-ci-cd.yml";
  if (source == "runner") text = "runner maximum job duration";
  if (source == "server") text = "server default (ci.timeout_seconds)";
  return base::Format("Job timed out after %s (limit: %s)", FormatLimit(limit), text);
}

}  // namespace vantrel::runner
