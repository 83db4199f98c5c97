/*
 * The prefix is tested first, then each byte, and the first failure gives "/".
 */
#include "langpick/safeback.h"

namespace vantrel::langpick {
namespace {

bool isAllowed(char c) {
  // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the 0x20 test.
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b != 0x7F && c != '\\';
}

}  // namespace

std::string SafeBack(std::string_view back) {
  if (back.empty() || back.front() != '/' || back.starts_with("//")) return "/";
  for (char c : back) {
    if (!isAllowed(c)) return "/";
  }
  return std::string(back);
}

}  // namespace vantrel::langpick
