#pragma once

// Which connection the console's server closes when every place is taken
// and another client waits for one. Kept apart from the sockets so that
// the choice can be tested with made-up times.
//
// The rule, in order:
//   1. a connection waiting for its next (or first) request, the one that
//      has waited longest: it loses nothing but the connection itself;
//   2. else a connection whose request has been arriving for at least
//      kLateAfter and is still not whole, or whose answer has been
//      written for as long and is not taken yet, the one stuck longest
//      first: a client that announced a body and stalls, trickles its
//      headers, or asks and never reads, holds a place as long as the
//      stage's deadline allows, and a hundred of them would otherwise
//      keep everyone out until then;
//   3. else none: connections whose handler runs, and transfers that
//      began less than kLateAfter ago, keep their place.
// A request or answer moving at a normal pace is through long before
// kLateAfter, so it is never the one closed; and the newcomer's own
// request is the newest, so older stalled ones go first.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace vantrel::console {

// How long a request may be arriving, or its answer being written, before
// it counts as late and may be closed to make room for a waiting client.
inline constexpr auto kLateAfter = std::chrono::seconds(2);

// Where a connection is in its life, as far as the choice cares.
enum class ConnPhase {
  opening,   // accepted, or between an answer and the wait for the next request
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
};

struct EvictChoice {
  // Index into the connections given; empty when none may be closed now.
  std::optional<size_t> victim;
  // With no victim: when the oldest request still arriving (or answer
  // being written) becomes late (time_point::max() when there is none),
  // the earliest moment at which asking again can give another answer
  // without a phase change.
  std::chrono::steady_clock::time_point retryAt = std::chrono::steady_clock::time_point::max();
};

// Applies the rule above at `now`. Pure; any thread.
EvictChoice chooseEviction(std::span<const ConnView> conns, std::chrono::steady_clock::time_point now);

}  // namespace vantrel::console
