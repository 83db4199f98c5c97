/*
 * Turns a position into a tagged line of two decimal numbers and a hexadecimal hash, and back;
 * both directions hash the text that body() makes, so decoding formats the parsed numbers again to
 * compare.
 */
#include "spool/position.h"

#include <charconv>

#include "base/format.h"
#include "base/strings.h"

namespace vantrel::spool {

namespace {

constexpr std::string_view kTag = "acked ";

std::string body(Position p) { return base::Format("%d %d", p.seq, p.offset); }

// Consumes the digits from the front of `text`, leaving the separator to the caller; a sign,
// leading space or overflow fails.
bool parseNumber(std::string_view& text, uint64_t& out, int base) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

}  // namespace

std::string EncodePosition(Position p) {
  std::string out = std::string(kTag) + body(p) + base::Format(" %016x", base::Fnv1a64(body(p)));
  // For seq 3 and offset 120 the text is 28 bytes, so 35 spaces and the line break make 64.
  out.resize(kPositionSize - 1, ' ');
  out += '\n';
  return out;
}

std::optional<Position> DecodePosition(std::string_view record) {
  if (record.size() != kPositionSize || record.back() != '\n' || !record.starts_with(kTag))
    return std::nullopt;
  std::string_view rest = record.substr(kTag.size(), kPositionSize - 1 - kTag.size());
  Position p;
  uint64_t check = 0;
  if (!parseNumber(rest, p.seq, 10) || !rest.starts_with(' ')) return std::nullopt;
  rest.remove_prefix(1);
  if (!parseNumber(rest, p.offset, 10) || !rest.starts_with(' ')) return std::nullopt;
  rest.remove_prefix(1);
  if (rest.size() < 16 || !parseNumber(rest, check, 16)) return std::nullopt;
  if (rest.find_first_not_of(' ') != std::string_view::npos) return std::nullopt;
  if (check != base::Fnv1a64(body(p))) return std::nullopt;
  return p;
}

}  // namespace vantrel::spool
