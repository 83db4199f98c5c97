/*
 * Turns a job's log position into a fixed-size text record and back, and keeps the newest one at
 * the start of a file in the spool directory. Encoding and decoding share resumeBody, so both
 * compute the check value over the same form of the numbers. Reading gives nothing when the file
 * can't be read or the record fails a test. ResumeFile keeps its descriptor open between writes
 * and gives up for good after its first failure.
 */
#include "service/resume.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"
#include "base/strings.h"
#include "sys/file.h"
#include "sys/fs.h"

namespace vantrel::service {

namespace {

constexpr const char* kResumeName = "logpos";
constexpr size_t kResumeSize = 128;
constexpr std::string_view kResumeTag = "logpos ";

std::string resumeBody(const runner::LogResume& r) {
  if (!r.mark) return base::Format("%d -", r.acked);
  return base::Format("%d %d %d %d", r.acked, r.mark->log, r.mark->out, r.mark->err);
}

// Takes a decimal number off the front of `text`. On failure, which includes a value too large for
// 64 bits, `text` is left as it was.
bool readNumber(std::string_view& text, uint64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

}  // namespace

std::string encodeResume(const runner::LogResume& r) {
  std::string out =
      std::string(kResumeTag) + resumeBody(r) + base::Format(" %016x", base::Fnv1a64(resumeBody(r)));
  // Four 20-digit numbers with tag, spaces and check value come to 107 characters, so this pads
  // and never cuts.
  out.resize(kResumeSize - 1, ' ');
  out += '\n';
  return out;
}

std::optional<runner::LogResume> decodeResume(std::string_view record) {
  if (record.size() != kResumeSize || record.back() != '\n' || !record.starts_with(kResumeTag))
    return std::nullopt;
  std::string_view rest = record.substr(kResumeTag.size(), kResumeSize - 1 - kResumeTag.size());
  runner::LogResume r;
  if (!readNumber(rest, r.acked) || !rest.starts_with(' ')) return std::nullopt;
  rest.remove_prefix(1);
  if (rest.starts_with('-')) {
    rest.remove_prefix(1);
  } else {
    runner::OutputMark m;
    for (uint64_t* field : {&m.log, &m.out, &m.err}) {
      if (field != &m.log) {
        if (!rest.starts_with(' ')) return std::nullopt;
        rest.remove_prefix(1);
      }
      if (!readNumber(rest, *field)) return std::nullopt;
    }
    // A mark can't lie past the accepted bytes: acked 500 with a log mark of 600 is refused.
    if (m.log > r.acked) return std::nullopt;
    r.mark = m;
  }
  if (!rest.starts_with(' ')) return std::nullopt;
  rest.remove_prefix(1);
  uint64_t check = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 16), check, 16);
  // All 16 hex digits must be present; a shorter run ends early and is refused.
  if (ec != std::errc() || end != rest.data() + 16) return std::nullopt;
  rest.remove_prefix(16);
  if (rest.find_first_not_of(' ') != std::string_view::npos) return std::nullopt;
  if (check != base::Fnv1a64(resumeBody(r))) return std::nullopt;
  return r;
}

std::optional<runner::LogResume> readResume(const std::string& dir) {
  auto text = sys::ReadFile(sys::JoinPath(dir, kResumeName));
  if (!text) return std::nullopt;
  return decodeResume(*text);
}

void ResumeFile::Write(const runner::LogResume& r) {
  if (failed_) return;
  const std::string path = sys::JoinPath(dir_, kResumeName);
  if (!fd_.valid()) {
    auto fd = sys::OpenNoFollow(path, sys::Access::read_write);
    // Only a missing file is created; any other open error ends the writing.
    if (!fd && sys::IsNotExist(fd.error())) fd = sys::CreateExclusive(path, 0600);
    if (!fd) {
      failed_ = true;  // the last record stays: a restart may send lines again, never skip one
      return;
    }
    fd_ = std::move(fd).value();
  }
  // One write of a whole record at the start of the file (as the spool's
  // "acked"): a killed runner leaves it complete.
  if (!sys::Rewind(fd_.get(), path).ok() || !sys::WriteAll(fd_.get(), encodeResume(r), path).ok()) {
    fd_.Reset();
    failed_ = true;
  }
}

}  // namespace vantrel::service
