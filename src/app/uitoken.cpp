/*
 * Keeps one token per data directory: a long enough stored one is returned unchanged, otherwise a
 * new one is saved before it is returned, so a caller never gets a token that failed to reach the
 * file.
 */
#include "app/uitoken.h"

#include "base/format.h"
#include "base/strings.h"
#include "sys/crypto.h"
#include "sys/fs.h"

namespace vantrel::app {

namespace {

constexpr size_t kMinTokenBytes = 32;
constexpr size_t kRandomBytes = 24;

base::Result<std::string> newToken() {
  unsigned char bytes[kRandomBytes];
  if (auto err = sys::RandomBytes(bytes, sizeof bytes); !err.ok()) return err;
  std::string token = kUITokenPrefix;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    // High half first: the byte 0x0f becomes "0f", so 24 bytes always give 48 digits.
    token += kHex[b >> 4];
    token += kHex[b & 0x0f];
  }
  return token;
}

}  // namespace

base::Result<UIToken> ensureUIToken(const config::Config& cfg) {
  std::string path = sys::JoinPath(cfg.work_dir, "ui-token");
  if (auto content = sys::ReadFile(path)) {
    std::string_view trimmed = base::TrimSpace(*content);
    // A file holding "abc" and a newline trims to 3 bytes, fewer than 32, and is replaced below.
    if (trimmed.size() >= kMinTokenBytes) return UIToken{std::string(trimmed), false};
  }
  auto token = newToken();
  if (!token) return token.error();
  if (auto err = sys::MkdirAll(sys::Dir(path), 0755); !err.ok()) return err;
  // Replaced whole and 0600, also over a too-short file with another mode.
  if (auto err = sys::WriteFileAtomic(path, path + ".tmp", *token + "\n", 0600); !err.ok()) return err;
  return UIToken{std::move(*token), true};
}

}  // namespace vantrel::app
