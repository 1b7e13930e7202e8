// The relay's counters and their Prometheus text form.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tolvane::relay {

struct relayMetrics {
  std::int64_t agentsOnline = 0;
  std::int64_t viewersConnected = 0;
  std::int64_t sessionsOpen = 0;       // requests forwarded and not yet ended
  std::map<std::string, std::uint64_t> requests;       // by outcome
  std::map<std::string, std::uint64_t> rejections;     // by limit
  std::map<std::string, std::uint64_t> registrations;  // by outcome
  std::uint64_t bytesToAgents = 0;
  std::uint64_t bytesToViewers = 0;
};

// Text exposition format, version 0.0.4.
std::string prometheusText(const relayMetrics& m);

}  // namespace tolvane::relay
