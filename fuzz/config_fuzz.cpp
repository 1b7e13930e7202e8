// tolvane.json as found beside the executable: whatever its bytes, decoding
// never fails on the way, and what the encoder writes back decodes to the
// same settings.
#include <string>

#include "core/config.h"
#include "fuzz_bytes.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  config first;
  first.DeviceID = "123456789";
  first.HostKey = std::string(64, 'a');
  if (!decodeConfig(bytes, first)) return 0;
  config again;
  fuzzing::require(decodeConfig(encodeConfig(first), again), "the written form is an object");
  fuzzing::require(again == first, "the written form decodes to the same settings");
  return 0;
}
