// The relay's own messages: the viewer protocol's (version 1) and the checks
// of what agents and viewers send. Texts here are the ones people read.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane::relay {

inline constexpr int viewerProtocolVersion = 1;

// Stable error codes of the viewer protocol and their plain-words messages.
struct viewerError {
  std::string_view code;
  std::string_view message;
};
inline constexpr viewerError errBadMessage{"bad-message",
                                           "The message is not a JSON object of a known type."};
inline constexpr viewerError errVersion{"unsupported-version",
                                        "This server speaks version 1 of the viewer protocol."};
inline constexpr viewerError errBusy{"busy",
                                     "This connection already has a request open. End it first."};
inline constexpr viewerError errOffline{
    "device-offline",
    "No computer with this ID is online. Check the ID and ask the person to start Tolvane."};
inline constexpr viewerError errUnknownSession{"unknown-session",
                                               "There is no such session on this connection."};
inline constexpr viewerError errRateLimited{
    "rate-limited", "Too many requests from your network. Wait a minute and try again."};
inline constexpr viewerError errDeviceBusy{
    "device-busy",
    "This computer has too many requests waiting for an answer. Try again in a minute."};
inline constexpr viewerError errServerBusy{
    "server-busy", "The server has too many requests open. Try again in a minute."};
inline constexpr viewerError errTooManyConnections{
    "too-many-connections",
    "Too many connections from your network. Close other viewers and try again."};
inline constexpr viewerError errIdle{
    "idle-timeout", "No request within a minute; the connection is closed. Reload to try again."};
inline constexpr viewerError errShutdown{"server-shutdown",
                                         "The server is restarting. Try again in a minute."};

// End codes and their reasons for the viewer.
inline constexpr viewerError endAgentEnded{"agent-ended", ""};  // the agent's own reason
inline constexpr viewerError endAgentOffline{"agent-offline", "The remote computer went offline."};
inline constexpr viewerError endOfferTimeout{"offer-timeout",
                                             "The remote computer did not answer in time."};
inline constexpr viewerError endViewerEnded{"viewer-ended", "Ended."};
inline constexpr viewerError endShutdown{"server-shutdown",
                                         "The server is restarting. Try again in a minute."};

// What the agent is told when its registration fails.
inline constexpr std::string_view textKeyMismatch =
    "This device ID belongs to another computer at this server. Close Tolvane, delete \"DeviceID\" "
    "and "
    "\"HostKey\" from tolvane.json beside tolvane to get a new ID, and start it again.";
inline constexpr std::string_view textBadRegister =
    "The first message must be \"register\" with a nine-digit deviceId and a 64-character hex "
    "hostKey.";
inline constexpr std::string_view textRegisterTimeout = "No registration within 10 seconds.";
inline constexpr std::string_view textStoreFailed =
    "The server could not check this computer's identity just now. It will be tried again.";

nlohmann::json errorMessage(const viewerError& e, std::string_view detail = {},
                            std::string_view sessionId = {});
nlohmann::json endToViewer(std::string_view sessionId, const viewerError& code,
                           std::string_view reason);

bool isDeviceId(std::string_view s);  // nine digits
bool isHostKey(std::string_view s);   // 64 hex digits
bool isPin(std::string_view s);       // six digits
bool isLevel(std::string_view s);     // view, limited, standard, full

// SHA-256 of text, lower-case hex.
std::string sha256Hex(std::string_view text);

}  // namespace tolvane::relay
