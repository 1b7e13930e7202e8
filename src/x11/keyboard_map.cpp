#include "x11/keyboard_map.h"

namespace tolvane::x11 {

keyboardMap::keyboardMap(Display* d) {
  XDisplayKeycodes(d, &min_, &max_);
  syms_ = XGetKeyboardMapping(d, static_cast<KeyCode>(min_), max_ - min_ + 1, &per_);
}

keyboardMap::~keyboardMap() {
  if (syms_) XFree(syms_);
}

bool keyboardMap::find(KeySym ks, KeyCode& kc, bool& shift) const {
  if (!syms_) return false;
  for (int level = 0; level < 2 && level < per_; ++level) {
    for (int code = min_; code <= max_; ++code) {
      if (syms_[(code - min_) * per_ + level] == ks) {
        kc = static_cast<KeyCode>(code);
        shift = level == 1;
        return true;
      }
    }
  }
  return false;
}

bool keyboardMap::carries(KeyCode kc, KeySym ks) const {
  return syms_ && per_ > 0 && kc >= min_ && kc <= max_ && syms_[(kc - min_) * per_] == ks;
}

std::vector<KeyCode> keyboardMap::empty() const {
  std::vector<KeyCode> out;
  if (!syms_) return out;
  // From the top: the high keycodes are the ones no real keyboard has.
  for (int code = max_; code >= min_; --code) {
    bool none = true;
    for (int i = 0; i < per_; ++i) none = none && syms_[(code - min_) * per_ + i] == NoSymbol;
    if (none) out.push_back(static_cast<KeyCode>(code));
  }
  return out;
}

}  // namespace tolvane::x11
