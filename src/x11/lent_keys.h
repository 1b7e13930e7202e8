// Spare keycodes lent to characters that no key of the layout carries.
// A lent key keeps its character for a while after its last use, so a
// client that reads the changed keyboard map late still reads it right;
// a thread of its own gives the keys back once they have rested.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

#include "x11/keyboard_map.h"
#include "x11/x_connection.h"

namespace tolvane::x11 {

class lentKeys {
 public:
  // rest: how long after its last use a key is given back.
  lentKeys(xConnection& conn, std::chrono::milliseconds rest);
  ~lentKeys();  // gives every key back
  lentKeys(const lentKeys&) = delete;
  lentKeys& operator=(const lentKeys&) = delete;

  // Under conn.mu, before a text (or the next part of a long one): keys of
  // earlier texts may be lent again, and keys whose binding the map no
  // longer shows (a new layout was loaded) are forgotten.
  void beginText(const keyboardMap& map);
  // Under conn.mu, after part of a long text was typed: its keys may be lent again.
  void nextPart() { thisText_.clear(); }
  // Under conn.mu: the key lent to ks, if there is one.
  KeyCode find(KeySym ks);
  // Under conn.mu: a keycode bound to ks now; 0 when every spare keycode
  // is taken by another character of this text.
  KeyCode lend(KeySym ks, const keyboardMap& map);
  // Under conn.mu, after the keys lent for a text were pressed: starts their rest.
  void used();

 private:
  void giveBackLocked();
  void run();

  xConnection& conn_;
  const std::chrono::milliseconds rest_;
  // All below under conn_.mu.
  std::map<KeyCode, KeySym> lent_;
  std::vector<KeyCode> thisText_;
  std::vector<KeyCode> order_;  // lent keys, least recently lent first
  std::chrono::steady_clock::time_point lastUse_{};
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread janitor_;
};

}  // namespace tolvane::x11
