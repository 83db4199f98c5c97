/*
 * Finds the MemTotal line in meminfo text and turns it into bytes, giving 0 for what it cannot
 * read or represent. The file variant only reads the text and hands it to the parser, so both
 * follow the same rules.
 */
#include <cctype>
#include <limits>

#include "base/strings.h"
#include "runnercfg/hardware_host.h"
#include "sys/fs.h"

namespace vantrel::runnercfg {

namespace {

// The value of the "MemTotal:" line, "16314372 kB", or empty.
std::string_view memTotalField(std::string_view text) {
  constexpr std::string_view kKey = "MemTotal:";
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    if (line.substr(0, kKey.size()) == kKey) return base::TrimSpace(line.substr(kKey.size()));
    // A last line without a newline has been examined by now, so the search can end.
    if (eol == std::string_view::npos) break;
    text.remove_prefix(eol + 1);
  }
  return {};
}

}  // namespace

uint64_t memTotalFromMeminfo(std::string_view meminfo) {
  std::string_view field = memTotalField(meminfo);
  uint64_t value = 0;
  size_t i = 0;
  for (; i < field.size() && std::isdigit(static_cast<unsigned char>(field[i])); ++i) {
    unsigned digit = static_cast<unsigned>(field[i] - '0');
    // Tested before multiplying, so a number beyond 64 bits gives 0 rather than a wrapped total.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  if (i == 0) return 0;
  std::string_view unit = base::TrimSpace(field.substr(i));
  // The kernel writes kibibytes as "kB"; a bare number would be bytes.
  if (unit.empty()) return value;
  if (unit != "kB") return 0;
  if (value > std::numeric_limits<uint64_t>::max() / 1024) return 0;
  // For example, 16314372 kB gives 16705916928 bytes.
  return value * 1024;
}

uint64_t memTotalFromFile(const std::string& path) {
  auto text = sys::ReadFile(path);
  if (!text.ok()) return 0;
  return memTotalFromMeminfo(*text);
}

}  // namespace vantrel::runnercfg
