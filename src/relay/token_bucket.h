// A token bucket on a clock the caller passes in, so that tests can move time.
#pragma once

#include <algorithm>
#include <chrono>

namespace tolvane::relay {

using clock = std::chrono::steady_clock;

struct bucketRule {
  double burst = 5;        // tokens when full
  double perMinute = 10;   // refill
};

class tokenBucket {
 public:
  tokenBucket(bucketRule rule, clock::time_point now) : rule_(rule), tokens_(rule.burst), last_(now) {}

  // Takes one token when there is one.
  bool take(clock::time_point now) {
    refill(now);
    if (tokens_ < 1 - epsilon) return false;
    tokens_ = std::max(0.0, tokens_ - 1);
    return true;
  }
  bool hasToken(clock::time_point now) {
    refill(now);
    return tokens_ >= 1 - epsilon;
  }
  // Full again: nothing to remember about this address.
  bool full(clock::time_point now) {
    refill(now);
    return tokens_ >= rule_.burst - epsilon;
  }

 private:
  void refill(clock::time_point now) {
    if (now <= last_) return;
    const double minutes = std::chrono::duration<double, std::ratio<60>>(now - last_).count();
    tokens_ = std::min(rule_.burst, tokens_ + minutes * rule_.perMinute);
    last_ = now;
  }

  static constexpr double epsilon = 1e-9;  // whole refills despite rounding
  bucketRule rule_;
  double tokens_;
  clock::time_point last_;
};

}  // namespace tolvane::relay
