#pragma once

// The small Dockerfile reader of image presets: it finds the base image,
// the "# runtime:" label and the packages installed with apk or apt-get.
// It is line based and knows no continuation lines, stages or instructions
// other than FROM. Pure functions, safe from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantrel::images {

struct DockerfileInfo {
  std::string Base;                // second word of the first FROM line
  std::string Runtime;             // last "# runtime:" label; Base when there is none
  std::vector<std::string> Tools;  // packages installed after FROM, in order

  bool operator==(const DockerfileInfo&) const = default;
};

// Reads `text`. Fails with "dockerfile moet met FROM beginnen" when the
// first instruction is not a FROM with an image, and with
// "dockerfile mist FROM" when there is no instruction at all.
base::Result<DockerfileInfo> ParseDockerfile(std::string_view text);

// The packages a line installs: the words after "apk add" up to the end of
// the line, then the words after "apt-get install" up to the next "&&";
// options (words beginning with "-") are left out.
std::vector<std::string> packages(std::string_view line);

// The words of `text` that do not begin with "-".
std::vector<std::string> packageTokens(std::string_view text);

// `text` with its first instruction line replaced by "FROM <base>" when
// that line is a FROM line; all other lines stay byte for byte.
std::string rewriteFrom(std::string_view text, std::string_view base);

}  // namespace vantrel::images
