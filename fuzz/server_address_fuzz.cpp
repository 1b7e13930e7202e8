// A server address from the command line or tolvane.json.
#include <string_view>

#include "core/server_address.h"
#include "fuzz_bytes.h"

using namespace tolvane;

namespace {

bool lowerPrefix(std::string_view s, std::string_view lower) {
  if (s.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if ((s[i] >= 'A' && s[i] <= 'Z' ? s[i] - 'A' + 'a' : s[i]) != lower[i]) return false;
  }
  return true;
}

// The host of a ws:// address as written, with the brackets of an IPv6 literal.
std::string_view plainHost(std::string_view address) {
  std::string_view authority = address.substr(5);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority[0] == '[')
    return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto address = fuzzing::asText(data, size);
  if (serverAllowed(address)) {
    if (lowerPrefix(address, "ws://")) {
      const auto host = plainHost(address);
      fuzzing::require(host == "localhost" || host == "127.0.0.1" || host == "[::1]",
                       "ws:// is allowed only to this computer");
    } else {
      // The scheme alone decides: "wss:" without "//" passes this rule and fails at the dial.
      fuzzing::require(lowerPrefix(address, "wss:"), "only ws and wss are allowed");
    }
  } else {
    (void)refusalText(address);
  }
  return 0;
}
