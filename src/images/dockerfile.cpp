/*
 * Reads the Dockerfiles of image presets line by line and can swap their base image.
 * ParseDockerfile walks the lines once: comments may set the runtime label, the first instruction
 * must give the base, and later lines are searched for installed packages. rewriteFrom splits the
 * text in the same way and joins the lines again around a new FROM line.
 */
#include "images/dockerfile.h"

#include "base/strings.h"
#include "images/text.h"

namespace vantrel::images {

namespace {

constexpr std::string_view kRuntimeComment = "# runtime:";

// Text with n line breaks gives n + 1 lines, so "a\n" gives "a" and an empty line. rewriteFrom
// needs that last empty line to restore the final line break.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

bool isFromWord(std::string_view word) { return ToUpperASCII(word) == "FROM"; }

}  // namespace

std::vector<std::string> packageTokens(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view word : Fields(text)) {
    // front() needs a non-empty word, which Fields guarantees.
    if (word.front() != '-') out.emplace_back(word);
  }
  return out;
}

std::vector<std::string> packages(std::string_view line) {
  std::vector<std::string> out;
  constexpr std::string_view kApk = "apk add";
  constexpr std::string_view kApt = "apt-get install";
  if (const size_t at = line.find(kApk); at != std::string_view::npos) {
    for (auto& w : packageTokens(line.substr(at + kApk.size()))) out.push_back(std::move(w));
  }
  if (const size_t at = line.find(kApt); at != std::string_view::npos) {
    std::string_view rest = line.substr(at + kApt.size());
    // Without "&&", find gives npos and substr keeps the whole rest. " -y git curl && rm x" is cut
    // to " -y git curl " and yields git and curl.
    rest = rest.substr(0, rest.find("&&"));
    for (auto& w : packageTokens(rest)) out.push_back(std::move(w));
  }
  return out;
}

base::Result<DockerfileInfo> ParseDockerfile(std::string_view text) {
  DockerfileInfo info;
  bool seenFrom = false;
  for (std::string_view raw : splitLines(text)) {
    const std::string_view line = base::TrimSpace(raw);
    if (line.empty()) continue;
    if (line.front() == '#') {
      if (line.starts_with(kRuntimeComment)) {
        // A later label overwrites an earlier one, and labels above FROM count too.
        info.Runtime = std::string(base::TrimSpace(line.substr(kRuntimeComment.size())));
      }
      continue;
    }
    if (!seenFrom) {
      const auto words = Fields(line);
      if (words.size() < 2 || !isFromWord(words[0])) {
        // Fixed text: do not reword.
        return base::Error("dockerfile moet met FROM beginnen");
      }
      info.Base = std::string(words[1]);
      // From here on a further FROM line is only searched for packages, so Base keeps the first
      // image.
      seenFrom = true;
      continue;
    }
    for (auto& p : packages(line)) info.Tools.push_back(std::move(p));
  }
  // Fixed text: do not reword.
  if (!seenFrom) return base::Error("dockerfile mist FROM");
  // A label without text counts as no label.
  if (info.Runtime.empty()) info.Runtime = info.Base;
  return info;
}

std::string rewriteFrom(std::string_view text, std::string_view base) {
  std::vector<std::string_view> lines = splitLines(text);
  // The lines are views, so this string must live until they are joined below.
  const std::string replacement = "FROM " + std::string(base);
  for (auto& raw : lines) {
    const std::string_view line = base::TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    // The same split as ParseDockerfile: whatever line it reads a base image
    // from is the line replaced here, whichever blank follows the keyword.
    // Otherwise "FROM\tbase" would report the operator's image as the base
    // while the build quietly used the old one.
    const auto words = Fields(line);
    if (words.size() >= 2 && isFromWord(words[0])) raw = replacement;
    // Only the first instruction is considered. If it is not a FROM with an image, the text stays
    // unchanged and ParseDockerfile refuses it.
    break;
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

}  // namespace vantrel::images
