#include "x11/lent_keys.h"

#include <algorithm>

namespace tolvane::x11 {

lentKeys::lentKeys(xConnection& conn, std::chrono::milliseconds rest)
    : conn_(conn), rest_(rest), janitor_([this] { run(); }) {}

lentKeys::~lentKeys() {
  {
    std::lock_guard lock(conn_.mu);
    stopping_ = true;
  }
  wake_.notify_all();
  janitor_.join();
  std::lock_guard lock(conn_.mu);
  giveBackLocked();
}

void lentKeys::beginText(const keyboardMap& map) {
  thisText_.clear();
  for (auto it = lent_.begin(); it != lent_.end();) {
    if (map.carries(it->first, it->second)) {
      ++it;
      continue;
    }
    order_.erase(std::remove(order_.begin(), order_.end(), it->first), order_.end());
    it = lent_.erase(it);
  }
}

KeyCode lentKeys::find(KeySym ks) {
  for (const auto& [kc, sym] : lent_) {
    if (sym == ks) {
      thisText_.push_back(kc);
      return kc;
    }
  }
  return 0;
}

KeyCode lentKeys::lend(KeySym ks, const keyboardMap& map) {
  KeyCode kc = 0;
  for (KeyCode e : map.empty()) {
    if (!lent_.contains(e)) {
      kc = e;
      break;
    }
  }
  if (kc == 0) {
    // Every spare key is lent: take the one lent longest ago, unless this text needs it.
    for (KeyCode old : order_) {
      if (std::find(thisText_.begin(), thisText_.end(), old) == thisText_.end()) {
        kc = old;
        break;
      }
    }
  }
  if (kc == 0) return 0;
  KeySym both[2] = {ks, ks};  // the same with or without Shift
  XChangeKeyboardMapping(conn_.display(), kc, 2, both, 1);
  XSync(conn_.display(), False);
  lent_[kc] = ks;
  order_.erase(std::remove(order_.begin(), order_.end(), kc), order_.end());
  order_.push_back(kc);
  thisText_.push_back(kc);
  return kc;
}

void lentKeys::used() {
  lastUse_ = std::chrono::steady_clock::now();
  wake_.notify_all();
}

void lentKeys::giveBackLocked() {
  if (lent_.empty() || conn_.lost()) return;
  for (const auto& [kc, sym] : lent_) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(conn_.display(), kc, 2, none, 1);
  }
  XSync(conn_.display(), False);
  lent_.clear();
  order_.clear();
}

void lentKeys::run() {
  std::unique_lock lock(conn_.mu);
  while (!stopping_) {
    if (lent_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto due = lastUse_ + rest_;
    if (std::chrono::steady_clock::now() >= due) {
      giveBackLocked();
      continue;
    }
    wake_.wait_until(lock, due);
  }
}

}  // namespace tolvane::x11
