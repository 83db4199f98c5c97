/*
 * Turns a preset into an image reference that can be run, building only when no local image is
 * found. The tag is derived from the Dockerfile bytes, so looking up the reference is enough to
 * tell whether the current text was already built. Ensure takes the reference's lock, then looks,
 * then enters the gate, and keeps both until the build has returned.
 */
#include "runner/imagebuild/presetbuild.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "runner/imagebuild/buildgate.h"
#include "runner/imagebuild/presetbuild_lock.h"
#include "sys/crypto.h"
#include "sys/fs.h"
#include "sys/tempdir.h"

namespace vantrel::runner::imagebuild {

namespace {

constexpr size_t kTagBytes = 6;

base::Error buildImage(const base::Context& ctx, const docker::Client& docker, const std::string& ref,
                       const std::string& dockerfile) {
  // The build context holds nothing but the Dockerfile.
  sys::TempDir context;
  if (auto err = context.Create("vantrel-preset-"); !err.ok()) return err;
  if (auto err = sys::WriteFile(sys::JoinPath(context.path(), "Dockerfile"), dockerfile, 0644); !err.ok())
    return err;
  return docker.Build(ctx, ref, context.path());
}

}  // namespace

base::Result<std::string> PresetRef(const images::Preset& preset) {
  auto digest = sys::Sha256(preset.Dockerfile);
  if (!digest) return base::Errorf("preset %s: %w", preset.Name, digest.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string ref = preset.Name + ":";
  // Each byte gives two digits, high half first: 0xa7 adds "a7" and 0x05 adds "05", so the leading
  // zero is kept and the tag is always 12 digits long.
  for (size_t i = 0; i < kTagBytes; ++i) {
    ref += kHex[(*digest)[i] >> 4];
    ref += kHex[(*digest)[i] & 0x0f];
  }
  return ref;
}

bool imageExists(const base::Context& ctx, const docker::Client& docker, const std::string& ref) {
  return docker.ImageExists(ctx, ref);
}

base::Result<EnsuredImage> Ensure(const base::Context& ctx, const docker::Client& docker, Builds& builds,
                                  const images::Preset& preset) {
  if (!preset.Direct.empty()) return EnsuredImage{preset.Direct, false};
  // Fixed text: do not reword.
  if (preset.Dockerfile.empty()) return base::Errorf("preset %s heeft geen dockerfile", preset.Name);
  auto tagged = PresetRef(preset);
  if (!tagged) return tagged.error();
  const std::string& ref = *tagged;
  // Taken before the existence check: a caller that waited here looks only after the other build
  // has ended, and so can find its image instead of building it again.
  auto lock = lockRef(ctx, builds.Refs, ref);
  if (!lock) return lock.error();
  // An image that is found returns before the gate and so never waits for a prune. A failed
  // inspection reads as absent and goes on to the build.
  if (imageExists(ctx, docker, ref)) return EnsuredImage{ref, false};
  // Until the image is tagged it is dangling: no prune while it builds.
  auto building = enterBuild(ctx, builds.Gate);
  if (!building) return building.error();
  if (auto err = buildImage(ctx, docker, ref, preset.Dockerfile); !err.ok()) return err;
  return EnsuredImage{ref, true};
}

}  // namespace vantrel::runner::imagebuild
