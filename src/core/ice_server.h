// A STUN or TURN server for a session's peer connection, as the server's
// "connect-request" lists it.
#pragma once

#include <string>
#include <vector>

namespace tolvane {

struct iceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;  // always of the password kind

  bool operator==(const iceServer&) const = default;
};

}  // namespace tolvane
