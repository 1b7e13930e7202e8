// Browser key code names ("KeyA", "ShiftLeft", "NumpadEnter") to Windows
// virtual-key codes. A name missing here is a key the viewer cannot press.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace tolvane {

struct keyInfo {
  std::uint16_t vk = 0;
  bool ext = false;  // extended key: tells Enter from NumpadEnter, marks arrows etc.
};

// 105 entries, built once, never changed; read without a lock.
const std::map<std::string, keyInfo, std::less<>>& keyMap();

// Keys that are system shortcuts on their own, whatever else is held.
const std::set<std::string, std::less<>>& systemKeys();

}  // namespace tolvane
