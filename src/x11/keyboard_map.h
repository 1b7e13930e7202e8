// The keyboard map as the server has it now, to find where a keysym sits.
#pragma once

#include <X11/Xlib.h>

#include <vector>

namespace tolvane::x11 {

class keyboardMap {
 public:
  explicit keyboardMap(Display* d);
  ~keyboardMap();
  keyboardMap(const keyboardMap&) = delete;
  keyboardMap& operator=(const keyboardMap&) = delete;

  // The key that gives ks on its first level (shift false) or its second.
  bool find(KeySym ks, KeyCode& kc, bool& shift) const;
  // Whether kc gives ks on its first level.
  bool carries(KeyCode kc, KeySym ks) const;
  // Keycodes that carry no keysym at all, free to lend to other characters.
  std::vector<KeyCode> empty() const;

 private:
  int min_ = 0;
  int max_ = 0;
  int per_ = 0;
  KeySym* syms_ = nullptr;
};

}  // namespace tolvane::x11
