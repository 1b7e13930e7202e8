// One token bucket per network address, forgotten once it is full again so
// that the table holds only addresses that were busy lately.
#pragma once

#include <string>
#include <unordered_map>

#include "relay/token_bucket.h"

namespace tolvane::relay {

class addressLimits {
 public:
  explicit addressLimits(bucketRule rule) : rule_(rule) {}

  bool take(const std::string& address, clock::time_point now) { return bucket(address, now).take(now); }
  bool hasToken(const std::string& address, clock::time_point now) { return bucket(address, now).hasToken(now); }
  // Drops the buckets that are full: call now and then.
  void prune(clock::time_point now) {
    for (auto it = buckets_.begin(); it != buckets_.end();) it = it->second.full(now) ? buckets_.erase(it) : std::next(it);
  }
  std::size_t size() const { return buckets_.size(); }

 private:
  tokenBucket& bucket(const std::string& address, clock::time_point now) {
    return buckets_.try_emplace(address, rule_, now).first->second;
  }

  bucketRule rule_;
  std::unordered_map<std::string, tokenBucket> buckets_;
};

}  // namespace tolvane::relay
