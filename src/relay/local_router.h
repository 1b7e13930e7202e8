// The router of one relay on its own: every device and viewer is here.
#pragma once

#include <unordered_map>

#include "relay/router.h"

namespace tolvane::relay {

class localRouter final : public router {
 public:
  void setReceiver(receiver r) override { receiver_ = std::move(r); }
  std::optional<connId> attachDevice(const std::string& deviceId, connId conn) override;
  void detachDevice(const std::string& deviceId, connId conn) override;
  std::string attachViewer(connId conn) override;
  void detachViewer(const std::string& address) override;
  bool toDevice(const std::string& deviceId, const nlohmann::json& message) override;
  bool toViewer(const std::string& address, const nlohmann::json& message) override;

 private:
  receiver receiver_;
  std::unordered_map<std::string, connId> devices_;
  std::unordered_map<std::string, connId> viewers_;
};

}  // namespace tolvane::relay
