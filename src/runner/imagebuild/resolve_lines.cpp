/*
 * Turns what Docker reports about an image into job-log lines. The lines for a reference and for a
 * preset's base image both get their digest from matchingDigest, which compares bare names made by
 * imageName. No state is kept between calls, and an empty ID or digest means "not known" and
 * selects a shorter line.
 */
#include "runner/imagebuild/resolve_lines.h"

#include "base/format.h"
#include "base/strings.h"

namespace vantrel::runner::imagebuild {

ImageInspect parseImageInspect(std::string_view output) {
  ImageInspect out;
  std::vector<std::string> pieces = base::Split(output, '\n');
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = base::TrimSpace(pieces[i]);
    // The ID goes by position: a blank first line leaves it empty, and the next line still counts
    // as a digest.
    if (i == 0) {
      out.ID = std::string(piece);
    } else if (!piece.empty()) {
      out.Digests.emplace_back(piece);
    }
  }
  return out;
}

std::string imageName(std::string_view ref) {
  std::string_view name = base::TrimSpace(ref);
  // The order of the cuts matters, as a digest and a registry port hold colons too:
  // "host:5000/team/app:1.2@sha256:ab" becomes "host:5000/team/app:1.2", then "app:1.2", then
  // "app".
  if (size_t at = name.rfind('@'); at != std::string_view::npos) name = name.substr(0, at);
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (size_t colon = name.find(':'); colon != std::string_view::npos) name = name.substr(0, colon);
  return std::string(name);
}

std::string matchingDigest(std::string_view image, const std::vector<std::string>& digests) {
  const std::string name = imageName(image);
  std::string_view first;
  for (const std::string& d : digests) {
    std::string_view digest = base::TrimSpace(d);
    size_t at = digest.rfind('@');
    // Entries without a repository before "@" are skipped here, so they cannot become the fallback
    // either.
    if (digest.empty() || at == std::string_view::npos || at == 0) continue;
    if (first.empty()) first = digest;
    std::string_view repo = digest.substr(0, at);
    // The "/" check keeps "team/myapp" from matching "app"; the strict size comparison keeps its
    // index from wrapping below zero.
    if (repo == name ||
        (repo.size() > name.size() && repo.ends_with(name) && repo[repo.size() - name.size() - 1] == '/')) {
      return std::string(digest);
    }
    // Catches a repository that still carries a tag, such as "team/app:1.2".
    if (imageName(repo) == name) return std::string(digest);
  }
  return std::string(first);
}

std::vector<std::string> dockerImageLines(std::string_view image, std::string_view id,
                                          const std::vector<std::string>& digests) {
  image = base::TrimSpace(image);
  id = base::TrimSpace(id);
  const std::string digest = matchingDigest(image, digests);
  // Fixed texts of the job log: do not reword.
  std::vector<std::string> lines{base::Format("Using docker image %s ...", image)};
  if (id.empty() && !digest.empty()) {
    lines.push_back(base::Format("Using digest %s for %s ...", digest, image));
  } else if (!id.empty() && !digest.empty()) {
    lines.push_back(base::Format("Using docker image %s for %s with digest %s ...", id, image, digest));
  } else if (!id.empty()) {
    lines.push_back(base::Format("Using docker image %s for %s ...", id, image));
  }
  return lines;
}

std::vector<std::string> imageLog(std::string_view name, std::string_view base, std::string_view ref,
                                  std::string_view id, const std::vector<std::string>& digests,
                                  const std::vector<std::string>& baseDigests) {
  std::vector<std::string> lines;
  // Fixed text of the job log: do not reword.
  if (!name.empty()) lines.push_back(base::Format("Using image preset %s based on %s", name, base));
  if (ref.empty()) return lines;
  for (std::string& line : dockerImageLines(ref, id, digests)) lines.push_back(std::move(line));
  if (name.empty() || base == ref) return lines;
  std::string digest = matchingDigest(base, baseDigests);
  // Reached when no entry has the "repository@digest" form: the first is then shown as it stands,
  // for example a bare "sha256:ab".
  if (digest.empty() && !baseDigests.empty()) digest = std::string(base::TrimSpace(baseDigests.front()));
  // Fixed texts of the job log: do not reword.
  if (digest.empty()) {
    lines.push_back(base::Format("Underlying image %s ...", base));
  } else {
    lines.push_back(base::Format("Underlying image %s with digest %s ...", base, digest));
  }
  return lines;
}

}  // namespace vantrel::runner::imagebuild
