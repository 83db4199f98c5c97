// Dockerfile reading and base-image rewriting: any text either fails
// cleanly or parses; rewriting changes at most the first instruction line,
// and whenever the reader finds a base image, the rewritten text has the
// new one (an operator's base image is never silently left out).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "images/dockerfile.h"

namespace vi = vantrel::images;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vi::packages(text);
  (void)vi::packageTokens(text);
  const std::string rewritten = vi::rewriteFrom(text, "registry.example/base:1");
  auto info = vi::ParseDockerfile(text);
  if (!info.ok()) return 0;
  auto again = vi::ParseDockerfile(rewritten);
  FUZZ_CHECK(again.ok(), "a rewritten Dockerfile no longer parses");
  FUZZ_CHECK(again.value().Base == "registry.example/base:1", "the rewritten base image is not the new one");
  // Only one line changed: what differs between the texts holds no line break.
  size_t pre = 0;
  while (pre < text.size() && pre < rewritten.size() && text[pre] == rewritten[pre]) ++pre;
  size_t suf = 0;
  while (suf < text.size() - pre && suf < rewritten.size() - pre &&
         text[text.size() - 1 - suf] == rewritten[rewritten.size() - 1 - suf]) {
    ++suf;
  }
  const std::string_view old_mid = text.substr(pre, text.size() - pre - suf);
  const std::string_view new_mid = std::string_view(rewritten).substr(pre, rewritten.size() - pre - suf);
  FUZZ_CHECK(old_mid.find('\n') == std::string_view::npos && new_mid.find('\n') == std::string_view::npos,
             "rewriting changed more than the first instruction line");
  return 0;
}
