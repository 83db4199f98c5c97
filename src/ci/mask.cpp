#include "ci/mask.h"

#include <algorithm>

#include "base/strings.h"

namespace vantrel::ci {

namespace {

bool qualifies(std::string_view value) { return value.size() >= kMinSecretLength && !base::IsBlank(value); }

// The value itself and, when it spans lines, each of its lines.
std::vector<std::string_view> candidates(std::string_view secret) {
  std::vector<std::string_view> out{secret};
  if (secret.find('\n') == std::string_view::npos) return out;
  while (!secret.empty()) {
    size_t nl = secret.find('\n');
    std::string_view line = secret.substr(0, nl);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    secret.remove_prefix(nl + 1);
  }
  return out;
}

std::vector<std::string_view> qualifyingValues(const std::vector<std::string>& secrets) {
  std::vector<std::string_view> values;
  for (const std::string& secret : secrets) {
    for (std::string_view value : candidates(secret)) {
      if (qualifies(value)) values.push_back(value);
    }
  }
  return values;
}

}  // namespace

std::vector<Span> MergeSpans(std::vector<Span> spans) {
  std::erase_if(spans, [](const Span& s) { return s.end <= s.begin; });
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::vector<Span> out;
  for (const Span& s : spans) {
    if (!out.empty() && s.begin < out.back().end) {
      out.back().end = std::max(out.back().end, s.end);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

std::string ReplaceSpans(std::string_view text, const std::vector<Span>& spans) {
  std::string out;
  ReplaceSpansInto(text, spans, out);
  return out;
}

void ReplaceSpansInto(std::string_view text, const std::vector<Span>& spans, std::string& out) {
  out.clear();
  size_t at = 0;
  for (const Span& s : spans) {
    out.append(text.substr(at, s.begin - at));
    out.append(kMasked);
    at = s.end;
  }
  out.append(text.substr(at));
}

Masker::Masker(const std::vector<std::string>& secrets) : automaton_(qualifyingValues(secrets)) {
  for (const std::string& secret : secrets) {
    for (std::string_view value : candidates(secret)) {
      if (qualifies(value)) longest_ = std::max(longest_, value.size());
    }
  }
}

std::vector<Span> Masker::Find(std::string_view text) const {
  std::vector<Span> spans;
  FindInto(text, spans);
  return spans;
}

void Masker::FindInto(std::string_view text, std::vector<Span>& spans) const {
  spans.clear();
  if (text.size() < kMinSecretLength || Empty()) return;
  // Occurrences arrive by their end. Each is the longest value ending
  // there (the shorter ones lie inside it); it swallows the runs found so
  // far that it overlaps, which are the last ones, since runs are ordered
  // and apart. Every occurrence counts, overlapping ones included:
  // "aaaaaaaaa" holds the value "aaaaaaaa" twice, and both must be hidden.
  automaton_.Scan(text, [&spans](size_t end, size_t length) {
    Span run{end - length, end};
    while (!spans.empty() && run.begin < spans.back().end) {
      run.begin = std::min(run.begin, spans.back().begin);
      spans.pop_back();
    }
    spans.push_back(run);
  });
}

std::string Mask(std::string_view text, const std::vector<std::string>& secrets) {
  if (text.empty() || secrets.empty()) return std::string(text);
  return Masker(secrets).Apply(text);
}

}  // namespace vantrel::ci
