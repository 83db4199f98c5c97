/*
 * Computes digests, random bytes and comparisons through libcrypto, turning its status returns
 * into Result and Error values; the functions share no state.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "sys/crypto.h"

namespace vantrel::sys {

using base::Error;
using base::Result;

Result<Digest256> Sha256(std::string_view data) {
  Digest256 out{};
  unsigned int len = 0;
  // The reported length is checked as well: a digest that is not exactly 32 bytes counts as a
  // failure.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != out.size()) {
    return Error("sha-256 is not available");
  }
  return out;
}

Result<Digest256> HmacSha256(std::string_view key, std::string_view text) {
  Digest256 out{};
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data(), &len) == nullptr ||
      len != out.size()) {
    return Error("hmac-sha-256 is not available");
  }
  return out;
}

Error RandomBytes(unsigned char* out, size_t n) {
  // RAND_bytes returns 1 only on success, 0 or -1 otherwise.
  if (RAND_bytes(out, static_cast<int>(n)) != 1) return Error("read random bytes: the system source failed");
  return Error();
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // CRYPTO_memcmp tells only equal from unequal; its sign gives no order.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vantrel::sys
