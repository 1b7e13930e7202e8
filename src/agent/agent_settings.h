// Every time-out of the agent in one place. The defaults are the product's;
// tests shorten them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tolvane {

using namespace std::chrono_literals;

struct agentTimings {
  std::chrono::nanoseconds redial = 5s;           // after a failed dial or a lost connection
  std::chrono::nanoseconds iceWait = 10s;         // longest wait for ICE gathering
  std::chrono::nanoseconds consentTimeout = 60s;  // each consent question
  std::chrono::nanoseconds safetyTimeout = 120s;  // the safety-code question
  std::chrono::nanoseconds timerTick = 5s;        // how often the session timer looks
  std::chrono::nanoseconds blockWindow = 15min;   // how long a wrong PIN counts toward a block
  // How long a minute of MaxSessionMinutes lasts (tests make minutes short).
  std::chrono::nanoseconds minute = 60s;
};

// The clocks the agent reads; tests replace them.
struct agentClocks {
  // Never goes backwards: session lengths, time limits, wrong-PIN windows.
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  // Whole Unix seconds of the wall clock: the input rate limit.
  std::function<std::int64_t()> unixSeconds;
};

}  // namespace tolvane
