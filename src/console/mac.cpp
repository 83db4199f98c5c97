#include "console/mac.h"

#include <cstdlib>

#include "sys/crypto.h"
namespace vantrel::console {

std::string mac(std::string_view token, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  auto digest = sys::HmacSha256(token, text);
  // An empty or made-up value could match what a client sends; with no
  // HMAC at all the console cannot check anyone, so the process stops.
  if (!digest) std::abort();
  out.reserve(digest->size() * 2);
  for (unsigned char b : *digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

std::string uiSessionValue(std::string_view token) { return mac(token, "session"); }

std::string uiFormToken(std::string_view token) { return mac(token, "csrf"); }

bool equalSecret(std::string_view a, std::string_view b) { return sys::ConstantTimeEqual(a, b); }

}  // namespace vantrel::console
