// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "sys/crypto.h"

namespace vantrel::sys {

using base::Error;
using base::Result;

namespace {

// One SHA-256 hash (keyed with `key` for HMAC when `hmac`) over `text`,
// through a CNG algorithm provider opened for this call only.
Result<Digest256> Hash(bool hmac, std::string_view key, std::string_view text, const char* what) {
  Digest256 out{};
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                  hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0))) {
    return Error(std::string(what) + " is not available");
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  auto* key_bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, hmac ? key_bytes : nullptr,
                                            hmac ? static_cast<ULONG>(key.size()) : 0, 0));
  ok = ok && BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                                           static_cast<ULONG>(text.size()), 0));
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) return Error(std::string(what) + " is not available");
  return out;
}

}  // namespace

Result<Digest256> Sha256(std::string_view data) { return Hash(false, {}, data, "sha-256"); }

Result<Digest256> HmacSha256(std::string_view key, std::string_view text) {
  return Hash(true, key, text, "hmac-sha-256");
}

Error RandomBytes(unsigned char* out, size_t n) {
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return Error("read random bytes: the system source failed");
  }
  return Error();
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at; the volatile accumulator keeps the compiler
  // from stopping at the first difference.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace vantrel::sys
