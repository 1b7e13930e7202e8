/*
 * Builds each signalling message as a JSON object from its string fields and turns one into
 * WebSocket text. parseIceServers reads the server list from a connect request, checking each
 * value's kind before reading it.
 */
#include "core/messages.h"

#include "core/wire_json.h"

namespace tolvane {

using json = nlohmann::json;

json registerMessage(std::string_view deviceId, std::string_view hostKey) {
  return {{"type", "register"}, {"deviceId", deviceId}, {"hostKey", hostKey}};
}

json connectAccepted(std::string_view sessionId) {
  return {{"type", "connect-response"}, {"sessionId", sessionId}, {"accepted", true}};
}

json connectRefused(std::string_view sessionId, std::string_view reason) {
  return {{"type", "connect-response"},
          {"sessionId", sessionId},
          {"accepted", false},
          {"reason", reason}};
}

json offerMessage(std::string_view sessionId, std::string_view sdp, std::string_view level) {
  return {{"type", "offer"}, {"sessionId", sessionId}, {"sdp", sdp}, {"level", level}};
}

json endMessage(std::string_view sessionId, std::string_view reason) {
  return {{"type", "end"}, {"sessionId", sessionId}, {"reason", reason}};
}

std::string signallingText(const json& m) { return toWire(m) + "\n"; }

std::vector<iceServer> parseIceServers(const json& request) {
  std::vector<iceServer> out;
  // Anything other than an object, or a missing or non-array "iceServers", gives an empty list.
  if (!request.is_object()) return out;
  auto list = request.find("iceServers");
  if (list == request.end() || !list->is_array()) return out;
  for (const json& el : *list) {
    if (!el.is_object()) continue;
    iceServer s;
    if (auto urls = el.find("urls"); urls != el.end()) {
      if (urls->is_string()) {
        // A single string becomes a one-element list; any other kind of "urls" leaves the list
        // empty.
        s.urls.push_back(urls->get<std::string>());
      } else if (urls->is_array()) {
        for (const json& u : *urls) {
          if (u.is_string()) s.urls.push_back(u.get<std::string>());
        }
      }
    }
    // An entry with no string URL is dropped before its username and credential are read.
    if (s.urls.empty()) continue;
    s.username = str(el, "username");
    s.credential = str(el, "credential");
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tolvane
