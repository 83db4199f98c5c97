#pragma once

// The job-log lines of image resolution, which record exactly which image,
// image ID and digest a job runs, and the reading of `docker image inspect`
// output they are made from. Pure functions, safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::runner::imagebuild {

// What an image inspection yields; both empty when it failed.
struct ImageInspect {
  std::string ID;                    // "sha256:..." as Docker prints it
  std::vector<std::string> Digests;  // "repository@digest" texts, in order

  bool operator==(const ImageInspect&) const = default;
};

// Reads the output of the inspection format "{{.Id}}\n{{range
// .RepoDigests}}{{.}}\n{{end}}": the first line trimmed is the ID, every
// later non-blank line trimmed a digest.
ImageInspect parseImageInspect(std::string_view output);

// The lines for an ordinary image: "Using docker image <image> ...", then
// one line naming the ID and/or the matching digest when there are any.
std::vector<std::string> dockerImageLines(std::string_view image, std::string_view id,
                                          const std::vector<std::string>& digests);

// The lines for a preset: "Using image preset <name> based on <base>" (for
// a non-empty name); then, when `ref` is not empty, the lines of
// dockerImageLines for the reference and, when the base differs from it,
// an "Underlying image ..." line with the base image's digest.
std::vector<std::string> imageLog(std::string_view name, std::string_view base, std::string_view ref,
                                  std::string_view id, const std::vector<std::string>& digests,
                                  const std::vector<std::string>& baseDigests);

// The digest of `digests` that belongs to `image`: the first whose
// repository is the image's bare name, ends with "/" and that name, or has
// that bare name; else the first well-formed one; else "".
std::string matchingDigest(std::string_view image, const std::vector<std::string>& digests);

// The bare image name: "team/app:1.2@sha256:ab" gives "app",
// "node:22-alpine" gives "node".
std::string imageName(std::string_view ref);

}  // namespace vantrel::runner::imagebuild
