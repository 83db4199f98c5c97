/*
 * Derives an ID of 16 hex digits from a base URL and the absolute form of a data directory;
 * trailing slashes on either make no difference.
 */
#include "runner/docker/runnerid.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "sys/crypto.h"

namespace vantrel::runner::docker {

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string hex(const unsigned char* bytes, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0f];
  }
  return out;
}

std::string absoluteDir(const std::string& dir) {
  std::error_code ec;
  // A relative directory is resolved against the working directory, so the ID then depends on
  // where the process runs.
  std::filesystem::path p = std::filesystem::absolute(dir, ec);
  if (ec) p = dir;
  // "/" as the separator everywhere, so that a trailing one goes on Windows too.
  std::string out = p.lexically_normal().generic_string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::string RunnerID(const std::string& base_url, const std::string& data_dir) {
  std::string url = base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  const std::string text = url + "\n" + absoluteDir(data_dir);
  if (auto digest = sys::Sha256(text)) return hex(digest->data(), 8);
  // Without a digest, a 64-bit hash that wraps on overflow stands in. Its bytes go out highest
  // first, giving 16 digits here too, though not the ones SHA-256 would give.
  uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(h >> (56 - 8 * i));
  return hex(bytes, 8);
}

}  // namespace vantrel::runner::docker
