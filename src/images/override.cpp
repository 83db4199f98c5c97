/*
 * Checks an operator's preset override and turns it into a finished preset. apply runs
 * ValidateOverride before it uses the override, then takes one of two paths: a fixed image gives a
 * preset without a Dockerfile, while the other shapes choose a Dockerfile text, swap its base when
 * asked and parse the result. The fields of a built preset therefore describe the very text it
 * carries.
 */
#include "images/override.h"

#include "base/format.h"
#include "base/strings.h"
#include "images/dockerfile.h"
#include "images/pattern.h"
#include "sys/fs.h"
#include "sys/host.h"

namespace vantrel::images {

bool ValidAlias(std::string_view name) {
  // Compiled once, on the first call, and then shared by threads. Separators stand singly between
  // letters or digits: "team/my-tools" passes, "tools" and "team/my--tools" do not.
  static const Pattern kAlias(R"(^[a-z0-9]+(?:[._-][a-z0-9]+)*(?:/[a-z0-9]+(?:[._-][a-z0-9]+)*)+$)");
  return kAlias.Matches(name);
}

bool validRef(std::string_view ref) {
  if (ref.empty() || base::TrimSpace(ref) != ref) return false;
  // A reference becomes an argument of the Docker client and a line of a
  // Dockerfile: no blank, no control byte (a NUL would cut the argument, a
  // line break would add a Dockerfile instruction).
  for (unsigned char ch : ref) {
    // ch is unsigned so that bytes from 0x80 up pass; as negative signed values they would count
    // as below 0x20.
    if (ch <= 0x20 || ch == 0x7f) return false;
  }
  return true;
}

base::Error ValidateOverride(std::string_view name, std::string_view image, const std::string& dockerfilePath,
                             std::string_view from, BuiltinName builtin) {
  // Fixed texts, every one of this function's: do not reword.
  if (!ValidAlias(name)) {
    return base::Errorf("ci.presets %q: de naam moet een image-alias zijn, zoals team/tools", name);
  }
  if (!image.empty() && (!dockerfilePath.empty() || !from.empty())) {
    return base::Errorf("ci.presets %s: image sluit dockerfile en from uit", name);
  }
  if (image.empty() && dockerfilePath.empty() && from.empty()) {
    return base::Errorf("ci.presets %s: geef image, dockerfile of from", name);
  }
  if (!from.empty() && image.empty() && dockerfilePath.empty() && builtin == BuiltinName::no) {
    return base::Errorf("ci.presets %s: from hoort bij een ingebouwde preset of een dockerfile", name);
  }
  if (!image.empty() && !validRef(image)) {
    return base::Errorf("ci.presets %s: image %q is ongeldig", name, image);
  }
  if (!from.empty() && !validRef(from)) {
    return base::Errorf("ci.presets %s: from %q is ongeldig", name, from);
  }
  if (!dockerfilePath.empty()) {
    // This only examines the path. apply reads the file afterwards and reports a failure of that
    // read itself.
    if (auto err = sys::Examine(std::string(dockerfilePath)); !err.ok()) {
      return base::Errorf("ci.presets %s: dockerfile %s: %w", name, dockerfilePath, err);
    }
  }
  return base::Error();
}

base::Result<Preset> apply(const Override& ov, const Preset& basePreset) {
  // A built-in preset brings its Dockerfile and a new alias only its name, so the text tells them
  // apart.
  const BuiltinName builtin = basePreset.Dockerfile.empty() ? BuiltinName::no : BuiltinName::yes;
  if (auto err = ValidateOverride(basePreset.Name, ov.Image, ov.Dockerfile, ov.From, builtin); !err.ok()) {
    return err;
  }
  if (!ov.Image.empty()) {
    Preset p;
    p.Name = basePreset.Name;
    p.From = ov.Image;
    p.Runtime = ov.Image;
    p.Direct = ov.Image;
    return p;
  }
  // Empty for a new alias, but the check above then requires a path, so the text stays empty only
  // when that file is empty.
  std::string dockerfile = basePreset.Dockerfile;
  if (!ov.Dockerfile.empty()) {
    auto text = sys::ReadFile(ov.Dockerfile);
    if (!text) return base::Errorf("ci.presets %s: %w", basePreset.Name, text.error());
    dockerfile = std::move(*text);
  }
  // Fixed text: do not reword.
  if (dockerfile.empty()) return base::Errorf("ci.presets %s: geen dockerfile", basePreset.Name);
  // Rewriting comes before parsing so that From, and Runtime when there is no label, name the new
  // image.
  if (!ov.From.empty()) dockerfile = rewriteFrom(dockerfile, ov.From);
  auto info = ParseDockerfile(dockerfile);
  if (!info) return base::Errorf("ci.presets %s: %w", basePreset.Name, info.error());
  Preset p;
  p.Name = basePreset.Name;
  p.From = std::move(info->Base);
  p.Runtime = std::move(info->Runtime);
  p.Tools = std::move(info->Tools);
  p.Dockerfile = std::move(dockerfile);
  return p;
}

}  // namespace vantrel::images
