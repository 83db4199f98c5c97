#include "ci/mask.h"

#include <algorithm>

#include "base/strings.h"

namespace vantrel::ci {

namespace {

bool qualifies(std::string_view value) {
  return value.size() >= kMinSecretLength && !base::IsBlank(value);
}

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
  if (spans.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (const Span& s : spans) {
    out.append(text.substr(at, s.begin - at));
    out.append(kMasked);
    at = s.end;
  }
  out.append(text.substr(at));
  return out;
}

Masker::Masker(const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (std::string_view value : candidates(secret)) {
      if (qualifies(value)) values_.emplace_back(value);
    }
  }
  std::sort(values_.begin(), values_.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
}

std::vector<Span> Masker::Find(std::string_view text) const {
  std::vector<Span> spans;
  for (const std::string& value : values_) {
    // Every occurrence, overlapping ones included: "aaaaaaaaa" holds the
    // value "aaaaaaaa" twice, and both must be hidden.
    for (size_t at = text.find(value); at != std::string_view::npos; at = text.find(value, at + 1)) {
      spans.push_back({at, at + value.size()});
    }
  }
  return MergeSpans(std::move(spans));
}

std::string Mask(std::string_view text, const std::vector<std::string>& secrets) {
  if (text.empty() || secrets.empty()) return std::string(text);
  return Masker(secrets).Apply(text);
}

}  // namespace vantrel::ci
