/*
 * Builds a session's ICE server list and signs the TURN username with HMAC-SHA1 over the shared
 * secret, base64-encoding the digest.
 */
#include "relay/turn_credentials.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tolvane::relay {

std::string turnCredential(const std::string& secret, const std::string& user) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(user.data()), user.size(), mac, &len);
  // EVP_EncodeBlock writes 4 characters per 3 input bytes plus a terminating NUL. A 20-byte SHA-1
  // digest needs 4*7+1 = 29 bytes and returns 28, which the resize keeps.
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(len));
  out.resize(n);
  return out;
}

nlohmann::json iceServersFor(const iceSettings& ice, const std::string& sessionId, std::int64_t unixNow) {
  nlohmann::json stun = nlohmann::json::array(), turn = nlohmann::json::array();
  // URLs with any other scheme are dropped.
  for (const auto& u : ice.urls) {
    if (u.starts_with("stun:") || u.starts_with("stuns:")) stun.push_back(u);
    else if (u.starts_with("turn:") || u.starts_with("turns:")) turn.push_back(u);
  }
  nlohmann::json out = nlohmann::json::array();
  if (!stun.empty()) out.push_back({{"urls", stun}});
  if (!turn.empty() && !ice.turnSecret.empty()) {
    // With unixNow 1000 and a lifetime count of 600, the user is "1600:" followed by the session
    // id.
    const std::string user = std::to_string(unixNow + ice.turnLifetime.count()) + ":" + sessionId;
    out.push_back({{"urls", turn}, {"username", user}, {"credential", turnCredential(ice.turnSecret, user)}});
  }
  return out;
}

}  // namespace tolvane::relay
