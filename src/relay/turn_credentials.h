// The "iceServers" of one session. TURN URLs get credentials in the scheme
// coturn calls use-auth-secret: user "expiry:sessionId", credential
// base64(HMAC-SHA1(secret, user)), so the TURN server needs no user table.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "relay/relay_settings.h"

namespace tolvane::relay {

std::string turnCredential(const std::string& secret, const std::string& user);

// STUN URLs in one entry, TURN URLs in another with credentials (only when a
// secret is set; without one they are left out, as they could not work).
nlohmann::json iceServersFor(const iceSettings& ice, const std::string& sessionId, std::int64_t unixNow);

}  // namespace tolvane::relay
