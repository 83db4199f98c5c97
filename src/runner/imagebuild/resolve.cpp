/*
 * Decides how an image text becomes a runnable reference and gathers the job-log lines on the way.
 * resolveImage trims the text, looks it up among the effective presets, checks that the Docker
 * client is there, and then hands over to the preset path or the ordinary one. Failures travel
 * inside ResolvedImage next to the lines rather than replacing them, so the caller still has
 * something to log. Inspection only feeds those lines: when it fails, the fields stay empty and
 * the job goes on.
 */
#include "runner/imagebuild/resolve.h"

#include "base/format.h"
#include "base/strings.h"
#include "images/effective.h"
#include "runner/imagebuild/presetbuild.h"

namespace vantrel::runner::imagebuild {

namespace {

// True when the text could be read by the Docker client as an option.
bool looksLikeOption(std::string_view text) { return text.starts_with("-"); }

// The match is exact, case included, and the first of two equal names wins. The result points into
// `presets`, so that vector must outlive its use.
const images::Preset* findPreset(const std::vector<images::Preset>& presets, std::string_view name) {
  for (const images::Preset& p : presets) {
    if (p.Name == name) return &p;
  }
  return nullptr;
}

ResolvedImage dockerMissing(const std::string& docker, const std::string& text,
                            const images::Preset* preset) {
  // Fixed text: do not reword.
  base::Error err = base::Errorf(
      "runner_system_failure: docker (%s) is not available; the job only runs in a container", docker);
  // A preset gives an empty reference here, since no image was ensured for it; an ordinary text is
  // returned as it came.
  if (preset != nullptr) return {"", imageLog(preset->Name, preset->From, preset->From, "", {}, {}), err};
  return {text, dockerImageLines(text, "", {}), err};
}

ResolvedImage resolvePreset(const base::Context& ctx, const docker::Client& docker, Builds& builds,
                            const images::Preset& preset) {
  auto ensured = Ensure(ctx, docker, builds, preset);
  if (!ensured) {
    // Fixed text: do not reword.
    return {"", imageLog(preset.Name, preset.From, "", "", {}, {}),
            base::Errorf("runner_system_failure: preset %s: %w", preset.Name, ensured.error())};
  }
  const std::string& ref = ensured->Ref;
  ImageInspect image = inspectImage(ctx, docker, ref);
  ImageInspect baseImage;
  // A preset that runs its base image directly has nothing further to inspect; `baseImage` then
  // stays empty.
  if (ref != preset.From) baseImage = inspectImage(ctx, docker, preset.From);
  std::vector<std::string> lines;
  // Fixed text of the job log: do not reword.
  if (ensured->Built) lines.push_back(base::Format("Building image preset %s ...", preset.Name));
  for (std::string& line :
       imageLog(preset.Name, preset.From, ref, image.ID, image.Digests, baseImage.Digests)) {
    lines.push_back(std::move(line));
  }
  return {ref, std::move(lines), {}};
}

ResolvedImage resolveOrdinary(const base::Context& ctx, const ImageControls& controls,
                              const std::string& text) {
  // Tested before the pull and the inspection, so that a text such as "--help" is never passed to
  // the client as an argument.
  if (looksLikeOption(text)) {
    return {text, dockerImageLines(text, "", {}),
            base::Errorf("image %q: a reference must not begin with \"-\"", text)};
  }
  // A failed pull leaves whatever image Docker has.
  if (controls.Pull == "always" && !text.empty()) (void)controls.Docker->Pull(ctx, text);
  ImageInspect image = inspectImage(ctx, *controls.Docker, text);
  return {text, dockerImageLines(text, image.ID, image.Digests), {}};
}

}  // namespace

ImageInspect inspectImage(const base::Context& ctx, const docker::Client& docker, const std::string& ref) {
  // Repeated here because callers also pass references that skipped the check in resolveOrdinary,
  // such as a preset's From.
  if (base::IsBlank(ref) || looksLikeOption(ref)) return {};
  auto out = docker.InspectImage(ctx, ref);
  if (!out) return {};
  return parseImageInspect(*out);
}

ResolvedImage resolveImage(const base::Context& ctx, const ImageControls& controls, std::string_view image) {
  const std::string text(base::TrimSpace(image));
  auto presets = images::Effective(controls.Presets);
  // Fixed text: do not reword.
  if (!presets) return {text, {}, base::Errorf("runner_system_failure: %w", presets.error())};
  // Looked up before the check for Docker, so that the failure can be logged under the preset's
  // name. `preset` points into `presets`, which lives until this function returns.
  const images::Preset* preset = findPreset(*presets, text);
  if (!controls.Docker->Found()) return dockerMissing(controls.Docker->Program(), text, preset);
  if (preset != nullptr) return resolvePreset(ctx, *controls.Docker, *controls.PresetBuilds, *preset);
  return resolveOrdinary(ctx, controls, text);
}

}  // namespace vantrel::runner::imagebuild
