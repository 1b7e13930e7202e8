/*
 * Builds the viewer protocol's error and end messages as JSON objects stamped with the protocol
 * version. It checks the shape of device IDs, host keys, PINs and access levels by exact length
 * and character class. It also hashes text to lower-case hex SHA-256.
 */
#include "relay/relay_messages.h"

#include <openssl/evp.h>

#include <algorithm>

namespace tolvane::relay {
namespace {

// True only when s has exactly n characters and ok accepts every one; the size test runs first, so
// a wrong length never scans the text.
bool allOf(std::string_view s, std::size_t n, bool (*ok)(char)) {
  return s.size() == n && std::all_of(s.begin(), s.end(), ok);
}
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// An empty detail falls back to the code's own message, and the sessionId key is left out entirely
// when sessionId is empty.
nlohmann::json errorMessage(const viewerError& e, std::string_view detail, std::string_view sessionId) {
  nlohmann::json m{{"v", viewerProtocolVersion}, {"type", "error"}, {"code", e.code},
                   {"message", detail.empty() ? std::string(e.message) : std::string(detail)}};
  if (!sessionId.empty()) m["sessionId"] = sessionId;
  return m;
}

nlohmann::json endToViewer(std::string_view sessionId, const viewerError& code, std::string_view reason) {
  // With endAgentEnded, whose message is empty, an empty reason gives an empty reason field.
  return {{"v", viewerProtocolVersion}, {"type", "end"}, {"sessionId", sessionId}, {"code", code.code},
          {"reason", reason.empty() ? code.message : reason}};
}

bool isDeviceId(std::string_view s) { return allOf(s, 9, digit); }
bool isHostKey(std::string_view s) { return allOf(s, 64, hex); }
bool isPin(std::string_view s) { return allOf(s, 6, digit); }
bool isLevel(std::string_view s) { return s == "view" || s == "limited" || s == "standard" || s == "full"; }

std::string sha256Hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // Each byte becomes two digits, high nibble first: byte 0x3c gives "3c", so a SHA-256 digest
    // yields 64 characters.
    out += "0123456789abcdef"[md[i] >> 4];
    out += "0123456789abcdef"[md[i] & 15];
  }
  return out;
}

}  // namespace tolvane::relay
