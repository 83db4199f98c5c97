// What sys/walk.h holds that is the same on every system.

#include "sys/walk.h"

namespace vantrel::sys {

std::string ShortPath(std::string_view path, size_t limit) {
  constexpr std::string_view kCut = "...";
  if (path.size() <= limit || limit <= kCut.size() + 2) return std::string(path);
  const size_t keep = limit - kCut.size();
  const size_t head = keep / 2;
  std::string out(path.substr(0, head));
  out += kCut;
  out += path.substr(path.size() - (keep - head));
  return out;
}

}  // namespace vantrel::sys
