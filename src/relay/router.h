// Where a message for a device or a viewer goes. The relay's protocol logic
// talks only to this, never to another connection, so that agent and viewer
// may one day sit on different relays behind one address.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tolvane::relay {

using connId = std::uint64_t;

class router {
 public:
  // Called with messages for this relay's connections.
  using receiver = std::function<void(connId to, const nlohmann::json& message)>;

  virtual ~router() = default;
  virtual void setReceiver(receiver r) = 0;

  // Makes conn the device's connection; gives the connection of this relay
  // that it replaces, which the caller closes.
  virtual std::optional<connId> attachDevice(const std::string& deviceId, connId conn) = 0;
  // Forgets the device only if conn is still its connection.
  virtual void detachDevice(const std::string& deviceId, connId conn) = 0;
  // An opaque address under which the viewer's messages reach conn.
  virtual std::string attachViewer(connId conn) = 0;
  virtual void detachViewer(const std::string& address) = 0;

  // False when nobody is there to take the message.
  virtual bool toDevice(const std::string& deviceId, const nlohmann::json& message) = 0;
  virtual bool toViewer(const std::string& address, const nlohmann::json& message) = 0;
};

}  // namespace tolvane::relay
