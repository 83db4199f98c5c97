/*
 * Normalises the operator settings in place and checks the cleaned values. Settings::Validate goes
 * through the scalar fields, then the labels, then the presets by way of Preset::Validate, and
 * stops at the first problem with an error that carries a catalogue key. Normalisation done before
 * a failure stays in the caller's object. Defaults stores the given concurrency unchecked; its
 * range is tested only in Settings::Validate.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "base/strings.h"
#include "images/builtin.h"
#include "images/override.h"
#include "images/pattern.h"
#include "images/text.h"
#include "runnercfg/settings.h"
#include "runnercfg/settings_error.h"
#include "sys/host.h"

namespace vantrel::runnercfg {

namespace {

// A Unicode letter or digit, then at most 62 letters, digits, blanks, dots,
// underscores or dashes: at most 63 characters.
bool validName(std::string_view name) {
  static const images::Pattern kName(R"(^[\pL\pN][\pL\pN ._-]{0,62}$)");
  return kName.Matches(name);
}

bool validLabel(std::string_view label) {
  static const images::Pattern kLabel(R"(^[a-zA-Z0-9][a-zA-Z0-9._:-]{0,62}$)");
  return kLabel.Matches(label);
}

// Cleans the labels (trimmed, empty and repeated ones dropped, order kept)
// and checks the rest.
base::Error cleanLabels(std::vector<std::string>& labels) {
  std::vector<std::string> out;
  for (const auto& raw : labels) {
    std::string label(base::TrimSpace(raw));
    // Repeats are found after trimming: " gpu ", "", "gpu", "x64" leaves "gpu", "x64".
    if (label.empty() || std::find(out.begin(), out.end(), label) != out.end()) continue;
    if (!validLabel(label)) return NewSettingsError("rui.err.label", {label});
    out.push_back(std::move(label));
  }
  // Reached only when every remaining label is valid; on an error the caller's list is unchanged.
  labels = std::move(out);
  return base::Error();
}

}  // namespace

base::Error Preset::Validate() {
  // Must come before the built-in lookup and the duplicate check in Settings::Validate, which both
  // use the normalised name.
  Name = base::ToLower(base::TrimSpace(Name));
  Image = std::string(base::TrimSpace(Image));
  From = std::string(base::TrimSpace(From));
  Dockerfile = std::string(base::TrimSpace(images::ReplaceAll(Dockerfile, "\r\n", "\n")));

  const bool builtin = images::IsBuiltinName(Name);
  if (Image.empty() && Dockerfile.empty() && From.empty()) {
    return NewSettingsError("rui.err.presetEmpty", {Name});
  }
  // An image is used as is, so there is nothing a Dockerfile or a replaced base could apply to.
  if (!Image.empty() && (!Dockerfile.empty() || !From.empty())) {
    return NewSettingsError("rui.err.presetBoth", {Name});
  }
  // From needs a Dockerfile whose base it replaces: the preset's own or, for a built-in name, the
  // built-in one.
  if (!From.empty() && Dockerfile.empty() && !builtin) {
    return NewSettingsError("rui.err.presetFrom", {Name});
  }
  // Upper-cased for the search only, so "from alpine" is accepted and the stored text keeps its
  // case.
  if (!Dockerfile.empty() && images::ToUpperASCII(Dockerfile).find("FROM ") == std::string::npos) {
    return NewSettingsError("rui.err.presetDockerfile", {Name});
  }
  // The text itself reaches the disk only through Overrides; here the
  // check needs a path that exists.
  const std::string path = Dockerfile.empty() ? "" : sys::NullDevice();
  if (auto err = images::ValidateOverride(Name, Image, path, From,
                                          builtin ? images::BuiltinName::yes : images::BuiltinName::no);
      !err.ok()) {
    // The message of the failed check becomes the second placeholder value, after the preset name.
    return NewSettingsError("rui.err.preset", {Name, err.Message()});
  }
  return base::Error();
}

base::Error Settings::Validate() {
  Name = std::string(base::TrimSpace(Name));
  if (!Name.empty() && !validName(Name)) return NewSettingsError("rui.err.name");
  if (Concurrency < 1 || Concurrency > 64) return NewSettingsError("rui.err.concurrency");
  if (MaxImages < 1 || MaxImages > 1000) return NewSettingsError("rui.err.images");
  // Written so that a NaN is refused too.
  if (!(CPUs >= 0 && CPUs <= 512) || MemoryMB < 0 || PidsLimit < 0 || MaxDiskGB < 0 || PruneCacheGB < 0 ||
      JobTimeoutMin < 0) {
    return NewSettingsError("rui.err.limits");
  }
  // 0 means no limit and has to pass, so only 1 to 63 MiB are refused; 64 is the smallest limit
  // accepted.
  if (MemoryMB >= 1 && MemoryMB <= 63) return NewSettingsError("rui.err.memory");
  if (PullPolicy.empty()) PullPolicy = "if-not-present";
  if (PullPolicy != "never" && PullPolicy != "always" && PullPolicy != "if-not-present") {
    return NewSettingsError("rui.err.pull");
  }
  if (auto err = cleanLabels(Labels); !err.ok()) return err;
  for (size_t i = 0; i < Presets.size(); ++i) {
    if (auto err = Presets[i].Validate(); !err.ok()) return err;
    // Compares with earlier presets only, as those are already normalised: "Tools" followed by "
    // tools" is reported as a duplicate.
    for (size_t j = 0; j < i; ++j) {
      if (Presets[j].Name == Presets[i].Name) {
        return NewSettingsError("rui.err.presetDup", {Presets[i].Name});
      }
    }
  }
  return base::Error();
}

Settings Defaults(int64_t concurrency) {
  Settings s;
  s.Concurrency = concurrency;
  return s;
}

}  // namespace vantrel::runnercfg
