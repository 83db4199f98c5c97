#pragma once

// The few cryptographic primitives the runner needs, from the platform's
// own provider: OpenSSL's libcrypto on POSIX systems, CNG (bcrypt) on
// Windows (crypto_posix.cpp, crypto_windows.cpp).

#include <array>
#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace vantrel::sys {

using Digest256 = std::array<unsigned char, 32>;

// SHA-256 of `data`. An error only when the provider is unusable.
base::Result<Digest256> Sha256(std::string_view data);

// HMAC-SHA-256 of `text` keyed with `key`. An error only when the
// provider is unusable.
base::Result<Digest256> HmacSha256(std::string_view key, std::string_view text);

// Fills `out` with `n` bytes from the system's secure random source, or
// returns "read random bytes: the system source failed".
base::Error RandomBytes(unsigned char* out, size_t n);

// Whether `a` and `b` are equal, in time that depends on their length
// only, never on where they first differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace vantrel::sys
