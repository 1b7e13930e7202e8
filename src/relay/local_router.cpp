/*
 * Keeps in-process maps from device IDs and from viewer addresses to connection IDs. Each routed
 * message goes to the one receiver callback together with its target connection. A device ID holds
 * one connection at a time.
 */
#include "relay/local_router.h"

namespace tolvane::relay {

std::optional<connId> localRouter::attachDevice(const std::string& deviceId, connId conn) {
  auto [it, added] = devices_.try_emplace(deviceId, conn);
  // Returns nullopt when the ID was free or already held by conn; otherwise it returns the
  // replaced connection.
  if (added || it->second == conn) return std::nullopt;
  const connId old = it->second;
  it->second = conn;
  return old;
}

void localRouter::detachDevice(const std::string& deviceId, connId conn) {
  auto it = devices_.find(deviceId);
  // Only the current holder removes the entry, so a late detach from a replaced connection leaves
  // the newer one attached.
  if (it != devices_.end() && it->second == conn) devices_.erase(it);
}

std::string localRouter::attachViewer(connId conn) {
  std::string address = "local/" + std::to_string(conn);
  viewers_[address] = conn;
  return address;
}

void localRouter::detachViewer(const std::string& address) { viewers_.erase(address); }

bool localRouter::toDevice(const std::string& deviceId, const nlohmann::json& message) {
  auto it = devices_.find(deviceId);
  if (it == devices_.end()) return false;
  // A found target reports true even when no receiver is set.
  if (receiver_) receiver_(it->second, message);
  return true;
}

bool localRouter::toViewer(const std::string& address, const nlohmann::json& message) {
  auto it = viewers_.find(address);
  if (it == viewers_.end()) return false;
  if (receiver_) receiver_(it->second, message);
  return true;
}

}  // namespace tolvane::relay
