// The five input operations through XTest on the input connection, each
// flushed before it returns.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <thread>
#include <vector>

#include "x11/vk_keysym.h"
#include "x11/x11_platform.h"
#include "x11/x11_state.h"

namespace tolvane::x11 {
namespace {

char32_t nextCodePoint(const std::string& s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  const int extra = b0 < 0x80 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
  ++pos;
  for (int i = 0; i < extra && pos < s.size(); ++i, ++pos) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos]) & 0x3F);
  }
  return cp;
}

void tap(Display* d, KeyCode kc) {
  XTestFakeKeyEvent(d, kc, True, CurrentTime);
  XTestFakeKeyEvent(d, kc, False, CurrentTime);
}

// The keyboard map as the server has it, to find where a keysym sits.
class keyboardMap {
 public:
  explicit keyboardMap(Display* d) : d_(d) {
    XDisplayKeycodes(d, &min_, &max_);
    syms_ = XGetKeyboardMapping(d, static_cast<KeyCode>(min_), max_ - min_ + 1, &per_);
  }
  ~keyboardMap() {
    if (syms_) XFree(syms_);
  }
  keyboardMap(const keyboardMap&) = delete;
  keyboardMap& operator=(const keyboardMap&) = delete;

  // The key that gives ks on its first level (shift false) or its second.
  bool find(KeySym ks, KeyCode& kc, bool& shift) const {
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

  // Keycodes that carry no keysym at all, free to lend to other characters.
  std::vector<KeyCode> spare() const {
    std::vector<KeyCode> out;
    if (!syms_) return out;
    for (int code = max_; code >= min_; --code) {
      bool empty = true;
      for (int i = 0; i < per_; ++i) empty = empty && syms_[(code - min_) * per_ + i] == NoSymbol;
      if (empty) out.push_back(static_cast<KeyCode>(code));
    }
    return out;
  }

 private:
  Display* d_;
  int min_ = 0;
  int max_ = 0;
  int per_ = 0;
  KeySym* syms_ = nullptr;
};

struct typedKey {
  KeyCode kc = 0;
  bool shift = false;
  KeySym borrowed = NoSymbol;  // bound to kc for this batch when not NoSymbol
};

}  // namespace

void x11Platform::moveMouse(std::int64_t x, std::int64_t y) {
  xConnection& c = *in_->conn;
  std::lock_guard lock(c.mu);
  if (c.lost()) return;
  const monitorRect m = c.primaryMonitor();
  XTestFakeMotionEvent(c.display(), DefaultScreen(c.display()), static_cast<int>(x + m.x),
                       static_cast<int>(y + m.y), CurrentTime);
  XFlush(c.display());
}

void x11Platform::mouseButton(std::int64_t button, bool down) {
  if (button < 0 || button > 2) return;
  xConnection& c = *in_->conn;
  std::lock_guard lock(c.mu);
  if (c.lost()) return;
  XTestFakeButtonEvent(c.display(), static_cast<unsigned>(button + 1), down, CurrentTime);
  XFlush(c.display());
}

void x11Platform::wheel(std::int64_t dx, std::int64_t dy) {
  xConnection& c = *in_->conn;
  std::lock_guard lock(c.mu);
  if (c.lost()) return;
  // X buttons 4/5 turn the wheel up/down, 6/7 tilt it left/right: one click a notch.
  auto notches = [&](std::int64_t n, unsigned less, unsigned more) {
    for (std::int64_t i = 0; i < (n < 0 ? -n : n); ++i) {
      XTestFakeButtonEvent(c.display(), n < 0 ? less : more, True, CurrentTime);
      XTestFakeButtonEvent(c.display(), n < 0 ? less : more, False, CurrentTime);
    }
  };
  notches(dy, 4, 5);
  notches(dx, 6, 7);
  XFlush(c.display());
}

void x11Platform::key(std::uint16_t vk, bool ext, bool down) {
  const keysymChoice choice = keysymsForVk(vk, ext);
  if (choice[0] == 0) return;
  xConnection& c = *in_->conn;
  std::lock_guard lock(c.mu);
  if (c.lost()) return;
  KeyCode kc = XKeysymToKeycode(c.display(), choice[0]);
  if (kc == 0 && choice[1] != 0) kc = XKeysymToKeycode(c.display(), choice[1]);
  if (kc == 0) return;  // no key of this keyboard carries it
  XTestFakeKeyEvent(c.display(), kc, down, CurrentTime);
  XFlush(c.display());
}

void x11Platform::typeText(const std::string& text) {
  xConnection& c = *in_->conn;
  std::lock_guard lock(c.mu);
  if (c.lost() || text.empty()) return;
  Display* d = c.display();
  const keyboardMap map(d);
  const std::vector<KeyCode> spare = map.spare();
  const KeyCode shiftKey = XKeysymToKeycode(d, XK_Shift_L);

  std::vector<typedKey> batch;
  std::size_t lent = 0;

  // Lends the batch's spare keys, types the batch, and takes the keys back.
  auto typeBatch = [&] {
    for (const auto& k : batch) {
      if (k.borrowed == NoSymbol) continue;
      KeySym both[2] = {k.borrowed, k.borrowed};  // the same with or without Shift
      XChangeKeyboardMapping(d, k.kc, 2, both, 1);
    }
    if (lent > 0) {
      XSync(d, False);
      std::this_thread::sleep_for(options_.keymapSettle);
    }
    for (const auto& k : batch) {
      if (k.shift && shiftKey) XTestFakeKeyEvent(d, shiftKey, True, CurrentTime);
      tap(d, k.kc);
      if (k.shift && shiftKey) XTestFakeKeyEvent(d, shiftKey, False, CurrentTime);
    }
    XSync(d, False);
    if (lent > 0) {
      std::this_thread::sleep_for(options_.keymapSettle);
      for (const auto& k : batch) {
        if (k.borrowed == NoSymbol) continue;
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(d, k.kc, 2, none, 1);
      }
      XSync(d, False);
    }
    batch.clear();
    lent = 0;
  };

  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = nextCodePoint(text, pos);
    if (cp == U'\r') continue;  // CR LF gives one Return, from the LF
    typedKey k;
    const KeySym ks = cp == U'\t' ? XK_Tab : cp == U'\n' ? XK_Return : keysymForChar(cp);
    if (map.find(ks, k.kc, k.shift)) {
      batch.push_back(k);
      continue;
    }
    // A character lent a key earlier in this batch reuses it.
    bool reused = false;
    for (const auto& b : batch) {
      if (b.borrowed == ks) {
        batch.push_back(b);
        reused = true;
        break;
      }
    }
    if (reused) continue;
    if (spare.empty()) continue;  // a full keyboard map: nothing to lend
    if (lent == spare.size()) typeBatch();
    k.kc = spare[lent++];
    k.borrowed = ks;
    batch.push_back(k);
  }
  typeBatch();
  // The map changes above come back to us as events nobody reads.
  while (XEventsQueued(d, QueuedAlready) > 0) {
    XEvent ignored;
    XNextEvent(d, &ignored);
  }
}

}  // namespace tolvane::x11
