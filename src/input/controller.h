// The session's input controller: turns the viewer's messages from the
// "input" channel into platform input, within the granted level, a rate
// limit, a limit on held keys and, below full control, a shortcut filter.
// It remembers what it pressed so that everything can be let go at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "platform/platform.h"

namespace tolvane {

class controller {
 public:
  controller(const controller&) = delete;
  controller& operator=(const controller&) = delete;

  // One decoded input message; acts on it under the lock, platform calls included.
  void handle(const nlohmann::json& m);
  // The capabilities of the level from LevelCaps; none for a text that is no level.
  void setLevel(std::string_view level);
  // No capabilities any more: everything but "release" is refused from now on.
  void disable();
  // Lets go of every key and button this controller pressed.
  void releaseAll();
  // Messages refused so far in this session.
  std::int64_t blockedCount() const;

 private:
  friend std::unique_ptr<controller> newController(platform& p,
                                                   std::function<std::int64_t()> unixSeconds);
  controller(platform& p, screenDims size, std::function<std::int64_t()> unixSeconds);

  // The caller holds mu_.
  void releaseAllLocked();
  void move(const nlohmann::json& m);
  bool isSystemShortcut(std::string_view code) const;

  // The member as a finite number, and whether it was one; (0, false) otherwise.
  static std::pair<double, bool> num(const nlohmann::json& m, const char* name);
  static std::int64_t clamp(std::int64_t v, std::int64_t lo, std::int64_t hi);

  platform& p_;
  mutable std::mutex mu_;
  const std::set<std::string, std::less<>>* caps_;  // shared with LevelCaps, never changed
  std::set<std::string, std::less<>> held_;
  std::set<std::int64_t> buttons_;
  std::int64_t blocked_ = 0;
  std::int64_t scrW_ = 0;
  std::int64_t scrH_ = 0;
  std::int64_t window_ = 0;  // the Unix second in which count_ is counted
  std::int64_t count_ = 0;
  std::function<std::int64_t()> unixSeconds_;
};

// Reads the screen size once, before the controller exists. An empty clock
// means the wall clock in whole Unix seconds; tests give their own.
std::unique_ptr<controller> newController(platform& p,
                                          std::function<std::int64_t()> unixSeconds = {});

}  // namespace tolvane
