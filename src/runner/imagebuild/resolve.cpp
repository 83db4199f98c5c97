#include "runner/imagebuild/resolve.h"

#include "base/format.h"
#include "base/strings.h"
#include "images/effective.h"
#include "runner/docker/docker.h"
#include "runner/imagebuild/presetbuild.h"
#include "sys/process.h"

namespace vantrel::runner::imagebuild {

namespace {

// True when the text could be read by the Docker client as an option.
bool looksLikeOption(std::string_view text) { return text.starts_with("-"); }

const images::Preset* findPreset(const std::vector<images::Preset>& presets, std::string_view name) {
  for (const images::Preset& p : presets) {
    if (p.Name == name) return &p;
  }
  return nullptr;
}

bool dockerAvailable(const std::string& docker, const sys::ProcessRunner& procs) {
  return !base::IsBlank(docker) && procs.LookPath(docker).ok();
}

ResolvedImage dockerMissing(const std::string& docker, const std::string& text,
                            const images::Preset* preset) {
  // Fixed text: do not reword.
  base::Error err = base::Errorf(
      "runner_system_failure: docker (%s) is not available; the job only runs in a container", docker);
  if (preset != nullptr) return {"", imageLog(preset->Name, preset->From, preset->From, "", {}, {}), err};
  return {text, dockerImageLines(text, "", {}), err};
}

ResolvedImage resolvePreset(const base::Context& ctx, const std::string& docker, const images::Preset& preset,
                            const sys::ProcessRunner& procs) {
  auto ensured = Ensure(ctx, docker, preset, procs);
  if (!ensured) {
    // Fixed text: do not reword.
    return {"", imageLog(preset.Name, preset.From, "", "", {}, {}),
            base::Errorf("runner_system_failure: preset %s: %w", preset.Name, ensured.error())};
  }
  const std::string& ref = ensured->Ref;
  ImageInspect image = inspectImage(ctx, docker, ref, procs);
  ImageInspect baseImage;
  if (ref != preset.From) baseImage = inspectImage(ctx, docker, preset.From, procs);
  std::vector<std::string> lines;
  // Fixed text of the job log: do not reword.
  if (ensured->Built) lines.push_back(base::Format("Building image preset %s ...", preset.Name));
  for (std::string& line :
       imageLog(preset.Name, preset.From, ref, image.ID, image.Digests, baseImage.Digests)) {
    lines.push_back(std::move(line));
  }
  return {ref, std::move(lines), {}};
}

void pullImage(const base::Context& ctx, const std::string& docker, const std::string& image,
               const sys::ProcessRunner& procs) {
  docker::Invocation inv;
  inv.procs = &procs;
  inv.program = docker;
  inv.args = docker::PullArgs(image);
  (void)docker::Run(ctx, inv);  // a failed pull leaves whatever image Docker has
}

ResolvedImage resolveOrdinary(const base::Context& ctx, const ImageControls& controls,
                              const std::string& text, const sys::ProcessRunner& procs) {
  if (looksLikeOption(text)) {
    return {text, dockerImageLines(text, "", {}),
            base::Errorf("image %q: a reference must not begin with \"-\"", text)};
  }
  if (controls.Pull == "always" && !text.empty()) pullImage(ctx, controls.Docker, text, procs);
  ImageInspect image = inspectImage(ctx, controls.Docker, text, procs);
  return {text, dockerImageLines(text, image.ID, image.Digests), {}};
}

}  // namespace

ImageInspect inspectImage(const base::Context& ctx, const std::string& docker, const std::string& ref,
                          const sys::ProcessRunner& procs) {
  if (base::IsBlank(ref) || base::IsBlank(docker) || looksLikeOption(ref)) return {};
  docker::Invocation inv;
  inv.program = docker;
  inv.args = docker::InspectArgs(ref);
  inv.procs = &procs;
  auto out = docker::Run(ctx, inv);
  if (!out) return {};
  return parseImageInspect(*out);
}

ResolvedImage resolveImage(const base::Context& ctx, const ImageControls& controls, std::string_view image) {
  const std::string text(base::TrimSpace(image));
  auto presets = images::Effective(controls.Presets);
  // Fixed text: do not reword.
  if (!presets) return {text, {}, base::Errorf("runner_system_failure: %w", presets.error())};
  const images::Preset* preset = findPreset(*presets, text);
  const sys::ProcessRunner& procs = controls.Procs != nullptr ? *controls.Procs : sys::SystemProcesses();
  if (!dockerAvailable(controls.Docker, procs)) return dockerMissing(controls.Docker, text, preset);
  if (preset != nullptr) return resolvePreset(ctx, controls.Docker, *preset, procs);
  return resolveOrdinary(ctx, controls, text, procs);
}

}  // namespace vantrel::runner::imagebuild
