#include "input/controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/key_map.h"
#include "core/levels.h"
#include "input/utf8_text.h"

namespace tolvane {
namespace {

constexpr std::int64_t maxPerSecond = 250;
constexpr std::size_t maxHeldKeys = 8;
constexpr std::size_t maxTextCodePoints = 2000;
constexpr std::int64_t maxWheelNotches = 5;

// The member called name, or null when m has none (or is no object).
const nlohmann::json* member(const nlohmann::json& m, const char* name) {
  if (!m.is_object()) return nullptr;
  auto it = m.find(name);
  return it == m.end() ? nullptr : &*it;
}

std::string stringMember(const nlohmann::json& m, const char* name) {
  const auto* v = member(m, name);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Truncates toward zero; values beyond the range of int64 saturate instead of
// being undefined, so a viewer's 1e300 is merely a very large number.
std::int64_t truncToInt(double v) {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (std::isnan(v)) return 0;
  if (v >= limit) return std::numeric_limits<std::int64_t>::max();
  if (v < -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::int64_t wallClockSeconds() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

}  // namespace

std::unique_ptr<controller> newController(platform& p, std::function<std::int64_t()> unixSeconds) {
  // Asked once, outside any lock: the pointer is mapped with this size for the whole session.
  screenDims size = p.screenSize();
  if (!unixSeconds) unixSeconds = wallClockSeconds;
  return std::unique_ptr<controller>(new controller(p, size, std::move(unixSeconds)));
}

controller::controller(platform& p, screenDims size, std::function<std::int64_t()> unixSeconds)
    : p(p),
      caps(&LevelCaps("")),
      scrW(size.width),
      scrH(size.height),
      unixSeconds(std::move(unixSeconds)) {}

void controller::setLevel(std::string_view level) {
  std::lock_guard lock(mu);
  if (!disabled) caps = &LevelCaps(level);
}

void controller::disable() {
  std::lock_guard lock(mu);
  disabled = true;
  caps = &LevelCaps("");
}

void controller::releaseAll() {
  std::lock_guard lock(mu);
  releaseAllLocked();
}

std::int64_t controller::blockedCount() const {
  std::lock_guard lock(mu);
  return blocked;
}

void controller::handle(const nlohmann::json& m) {
  std::lock_guard lock(mu);
  const std::string t = stringMember(m, "t");

  // Letting go must always work, also when the viewer is flooding.
  if (t == "release") {
    releaseAllLocked();
    return;
  }

  const std::int64_t now = unixSeconds();
  if (now != window) {
    window = now;
    count = 0;
  }
  if (++count > maxPerSecond) {
    ++blocked;
    return;
  }

  if (t == "kd" || t == "ku") {
    if (!caps->contains("keyboard")) {
      ++blocked;
      return;
    }
    const std::string code = stringMember(m, "code");
    auto it = keyMap().find(code);
    if (it == keyMap().end()) {
      ++blocked;
      return;
    }
    const keyInfo k = it->second;
    if (t == "kd") {
      // A held key may be pressed again (auto-repeat) however many are held.
      if (!held.contains(code) && held.size() >= maxHeldKeys) {
        ++blocked;
        return;
      }
      if (!caps->contains("system_keys") && isSystemShortcut(code)) {
        ++blocked;
        return;
      }
      p.key(k.vk, k.ext, true);
      held.insert(code);
    } else if (held.erase(code) > 0) {
      p.key(k.vk, k.ext, false);
    }
    return;
  }

  if (t == "mm" || t == "md" || t == "mu" || t == "wh") {
    if (!caps->contains("mouse")) {
      ++blocked;
      return;
    }
    if (t == "wh") {
      const std::int64_t dx =
          clamp(truncToInt(num(m, "dx").first), -maxWheelNotches, maxWheelNotches);
      const std::int64_t dy =
          clamp(truncToInt(num(m, "dy").first), -maxWheelNotches, maxWheelNotches);
      p.wheel(dx, dy);
      return;
    }
    // Anything but a middle or right button means the left one.
    const double bt = std::trunc(num(m, "b").first);
    const std::int64_t b = bt == 1.0 ? 1 : bt == 2.0 ? 2 : 0;
    move(m);
    if (t == "md") {
      p.mouseButton(b, true);
      buttons.insert(b);
    } else if (t == "mu" && buttons.erase(b) > 0) {
      p.mouseButton(b, false);
    }
    return;
  }

  if (t == "text") {
    if (!caps->contains("text")) {
      ++blocked;
      return;
    }
    std::string s = stringMember(m, "text");
    if (!validUtf8(s)) return;
    // The cap bounds how long one message holds the lock while it is typed.
    s.resize(firstCodePoints(s, maxTextCodePoints).size());
    p.typeText(s);
  }
}

void controller::releaseAllLocked() {
  // Keys first: a button let go under a held modifier would be a modified click.
  for (const auto& code : held) {
    auto it = keyMap().find(code);
    if (it != keyMap().end()) p.key(it->second.vk, it->second.ext, false);
  }
  for (std::int64_t b : buttons) p.mouseButton(b, false);
  held.clear();
  buttons.clear();
}

void controller::move(const nlohmann::json& m) {
  const auto [x, xok] = num(m, "x");
  const auto [y, yok] = num(m, "y");
  if (!xok || !yok) return;
  const double fx = std::fmin(std::fmax(x, 0.0), 1.0);
  const double fy = std::fmin(std::fmax(y, 0.0), 1.0);
  // Without a measured screen (0 × 0) the last pixel would be -1: stay on the screen.
  const std::int64_t px =
      std::max<std::int64_t>(0, truncToInt((static_cast<double>(scrW) - 1.0) * fx));
  const std::int64_t py =
      std::max<std::int64_t>(0, truncToInt((static_cast<double>(scrH) - 1.0) * fy));
  p.moveMouse(px, py);
}

bool controller::isSystemShortcut(std::string_view code) const {
  if (systemKeys().contains(code)) return true;
  const bool alt = held.contains("AltLeft") || held.contains("AltRight");
  const bool ctrl = held.contains("ControlLeft") || held.contains("ControlRight");
  if (alt && (code == "Tab" || code == "F4" || code == "Escape" || code == "Space")) return true;
  if (ctrl && code == "Escape") return true;
  if (ctrl && alt && code == "Delete") return true;
  return false;
}

std::pair<double, bool> controller::num(const nlohmann::json& m, const char* name) {
  const auto* v = member(m, name);
  if (!v || !v->is_number()) return {0.0, false};
  const double d = v->get<double>();
  if (!std::isfinite(d)) return {0.0, false};
  return {d, true};
}

std::int64_t controller::clamp(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace tolvane
