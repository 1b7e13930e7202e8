// A message from the signalling server: decoded, its ICE-server list read,
// and the agent's own wire form of it decoded back to the same value.
#include <nlohmann/json.hpp>

#include "core/messages.h"
#include "core/wire_json.h"
#include "fuzz_bytes.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = decodeSignalling(fuzzing::asText(data, size));
  if (!m) return 0;
  fuzzing::require(m->is_object(), "a decoded message is an object");
  for (const char* key : {"type", "sessionId", "pin", "viewerName", "viewerIp", "sdp", "reason"}) {
    (void)str(*m, key);
  }
  for (const iceServer& s : parseIceServers(*m)) {
    fuzzing::require(!s.urls.empty(), "a listed ICE server has a URL");
  }
  const std::string wire = toWire(*m);
  auto again = decodeSignalling(wire);
  fuzzing::require(again.ok(), "the wire form decodes");
  fuzzing::require(*again == *m, "the wire form decodes to the same value");
  return 0;
}
