// The messages the agent sends to the signalling server, the texts they
// carry, and the one structured field it reads from a request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ice_server.h"

namespace tolvane {

// Refusals: the "reason" of a "connect-response" with "accepted" false.
inline constexpr std::string_view reasonBusy = "This computer is busy with another session.";
inline constexpr std::string_view reasonBlocked =
    "Too many wrong PINs from your network. Try again later.";
inline constexpr std::string_view reasonWrongPin = "Wrong PIN.";
inline constexpr std::string_view reasonDeclined = "The remote user declined the request.";
inline constexpr std::string_view reasonCouldNotStart = "Could not start connection.";

// Why a session ended; the last two are never sent, only logged.
inline constexpr std::string_view reasonCouldNotCreateOffer = "Could not create offer";
inline constexpr std::string_view reasonBadAnswer = "Bad answer from viewer";
inline constexpr std::string_view reasonNoFingerprint =
    "Security check failed (no encryption fingerprint)";
inline constexpr std::string_view reasonNotConfirmed = "Safety code was not confirmed";
inline constexpr std::string_view reasonConnectionLost = "Connection lost";
inline constexpr std::string_view reasonMaxTime = "Maximum session time reached";
inline constexpr std::string_view reasonEndedByPerson = "Ended by the person at this computer";
inline constexpr std::string_view reasonViewerDisconnected = "Viewer disconnected";
inline constexpr std::string_view reasonServerConnectionLost = "Server connection lost";

nlohmann::json registerMessage(std::string_view deviceId, std::string_view hostKey);
nlohmann::json connectAccepted(std::string_view sessionId);
nlohmann::json connectRefused(std::string_view sessionId, std::string_view reason);
nlohmann::json offerMessage(std::string_view sessionId, std::string_view sdp,
                            std::string_view level);
nlohmann::json endMessage(std::string_view sessionId, std::string_view reason);

// The text of one WebSocket message: the wire form and a line feed.
std::string signallingText(const nlohmann::json& m);

// The request's "iceServers": elements that are not objects or yield no URL
// are skipped; "urls" is one string or an array (non-strings skipped);
// "username" and "credential" are "" unless strings.
std::vector<iceServer> parseIceServers(const nlohmann::json& request);

}  // namespace tolvane
