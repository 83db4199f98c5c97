#pragma once

// Where the server's acknowledgement of a job's log stands: the segment
// file and the byte in it up to which every line was accepted. The spool
// keeps it in a small file of its own ("acked", 0600) beside the segments,
// rewritten in place after each accepted post, so that a restarted runner
// sends only what the server has not accepted yet.
//
// The record has a fixed size, so a rewrite never leaves a longer old one
// behind it, and carries a check value: a record that was cut short or
// garbled (a crash of the machine in the middle of a write) does not
// decode, and the spool then sends its segments from their start, which
// may send lines twice but never skips one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::spool {

struct Position {
  uint64_t seq = 0;     // the segment's sequence number
  uint64_t offset = 0;  // acknowledged bytes of that segment, a line boundary

  bool operator==(const Position&) const = default;
};

// Bytes of an encoded record.
inline constexpr size_t kPositionSize = 64;

// The record of `p`: exactly kPositionSize bytes, ending in a line break.
std::string EncodePosition(Position p);

// The position in `record`, or nothing when it is not exactly one record
// that EncodePosition made.
std::optional<Position> DecodePosition(std::string_view record);

}  // namespace vantrel::spool
