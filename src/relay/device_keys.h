// The registry of devices: which host key (as its SHA-256) owns a device ID.
#pragma once

#include <string>

namespace tolvane::relay {

enum class keyCheck {
  bound,     // first registration: the ID now belongs to this key
  matched,   // the ID's own key
  mismatch,  // the ID belongs to another key
  failed,    // the store could not answer
};

class deviceKeys {
 public:
  virtual ~deviceKeys() = default;
  // Binds deviceId to keyHash on first sight, else compares.
  virtual keyCheck bindOrCheck(const std::string& deviceId, const std::string& keyHash) = 0;
};

}  // namespace tolvane::relay
