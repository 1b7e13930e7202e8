#include "input/level_message.h"

#include <nlohmann/json.hpp>

namespace tolvane {

std::string levelMessage(std::string_view level, bool verified) {
  // nlohmann's objects keep their names sorted, which is the wire order.
  nlohmann::json m = nlohmann::json::object();
  m["level"] = std::string(level);
  m["t"] = "level";
  m["verified"] = verified;
  // replace: a level is plain ASCII, but nothing may throw out of here.
  return m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tolvane
