#pragma once

// A test clock for the job tracker that advances one second per reading,
// so every event has its own, ordered time.

#include <chrono>
#include <cstdint>

#include "base/time.h"

namespace vantrel::testutil {

class StepClock {
 public:
  base::Time operator()() {
    return base::Time::FromSystem(
        std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + tick_++)));
  }

 private:
  int64_t tick_ = 0;
};

}  // namespace vantrel::testutil
