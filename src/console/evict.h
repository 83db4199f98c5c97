#pragma once

// Which connection the console's server closes when every place is taken
// and another client waits for one. Kept apart from the sockets so that
// the choice can be tested with made-up times.
//
// The rule, in order:
//   1. a connection waiting for its next (or first) request, the one that
//      has waited longest: it loses nothing but the connection itself;
//   2. else a connection that is late, the one stuck longest first. Late
//      is a request that has been arriving for at least kLateAfter and is
//      still not whole, an answer written for as long and not taken yet,
//      or a run of pipelined requests (each sent before the answer to the
//      one before) that began as long ago, whatever its phase now. A
//      client that announced a body and stalls, trickles its headers,
//      asks and never reads, or queues a hundred slow requests at once,
//      would otherwise hold its place as long as its deadlines allow, and
//      a hundred such clients would keep everyone out until then;
//   3. else none: a single request whose handler runs keeps its place,
//      however long it takes, and so do transfers that began less than
//      kLateAfter ago.
// A request or answer moving at a normal pace is through long before
// kLateAfter, so it is never the one closed; browsers do not pipeline;
// and the newcomer's own request is the newest, so older stalled ones go
// first.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace vantrel::console {

// How long a request may be arriving, its answer being written, or a run
// of pipelined requests going on, before it counts as late and may be
// closed to make room for a waiting client.
inline constexpr auto kLateAfter = std::chrono::seconds(2);

// Where a connection is in its life, as far as the choice cares.
enum class ConnPhase {
  opening,   // accepted, or between an answer and the next request
  idle,      // waiting for a request's first byte
  reading,   // a request has begun to arrive and is not whole yet
  handling,  // the handler runs on a whole request
  writing,   // the answer is being written
};

struct ConnView {
  ConnPhase phase = ConnPhase::opening;
  // When the phase began: the start of the wait for idle, the request's
  // first byte for reading, the answer's first byte for writing; unused
  // otherwise.
  std::chrono::steady_clock::time_point since;
  // Set while the connection serves requests that were sent before the
  // answer to the one before them: when the first request of that run
  // began to arrive.
  std::optional<std::chrono::steady_clock::time_point> pipelined_since;
};

struct EvictChoice {
  // Index into the connections given; empty when none may be closed now.
  std::optional<size_t> victim;
  // With no victim: when the first connection that could become late does
  // (time_point::max() when none could), the earliest moment at which
  // asking again can give another answer without a phase change.
  std::chrono::steady_clock::time_point retry_at = std::chrono::steady_clock::time_point::max();
};

// Applies the rule above at `now`. Pure; any thread.
EvictChoice chooseEviction(std::span<const ConnView> conns, std::chrono::steady_clock::time_point now);

}  // namespace vantrel::console
