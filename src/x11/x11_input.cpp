// The five input operations through XTest on the input connection. Each
// waits until the server has acted on it (XSync, one round trip), so that
// when it returns the pointer is where it was sent, for every client.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

#include "x11/keyboard_map.h"
#include "x11/lent_keys.h"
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

struct typedKey {
  KeyCode kc = 0;
  bool shift = false;
};

}  // namespace

void x11Platform::moveMouse(std::int64_t x, std::int64_t y) {
  xConnection& c = *in_->conn;
  std::lock_guard lock(c.mu);
  if (c.lost()) return;
  const monitorRect m = c.primaryMonitor();
  XTestFakeMotionEvent(c.display(), DefaultScreen(c.display()), static_cast<int>(x + m.x),
                       static_cast<int>(y + m.y), CurrentTime);
  XSync(c.display(), False);
}

void x11Platform::mouseButton(std::int64_t button, bool down) {
  if (button < 0 || button > 2) return;
  xConnection& c = *in_->conn;
  std::lock_guard lock(c.mu);
  if (c.lost()) return;
  XTestFakeButtonEvent(c.display(), static_cast<unsigned>(button + 1), down, CurrentTime);
  XSync(c.display(), False);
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
  XSync(c.display(), False);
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
  XSync(c.display(), False);
}

void x11Platform::typeText(const std::string& text) {
  xConnection& c = *in_->conn;
  std::lock_guard lock(c.mu);
  if (c.lost() || text.empty()) return;
  Display* d = c.display();
  lentKeys& lent = *in_->lent;
  const keyboardMap map(d);
  const KeyCode shiftKey = XKeysymToKeycode(d, XK_Shift_L);
  lent.beginText(map);

  std::vector<typedKey> batch;
  auto typeBatch = [&] {
    for (const auto& k : batch) {
      if (k.shift && shiftKey) XTestFakeKeyEvent(d, shiftKey, True, CurrentTime);
      tap(d, k.kc);
      if (k.shift && shiftKey) XTestFakeKeyEvent(d, shiftKey, False, CurrentTime);
    }
    XSync(d, False);
    batch.clear();
  };

  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = nextCodePoint(text, pos);
    if (cp == U'\r') continue;  // CR LF gives one Return, from the LF
    const KeySym ks = cp == U'\t' ? XK_Tab : cp == U'\n' ? XK_Return : keysymForChar(cp);
    typedKey k;
    if ((k.kc = lent.find(ks)) != 0 || map.find(ks, k.kc, k.shift)) {
      batch.push_back(k);
      continue;
    }
    k.kc = lent.lend(ks, map);
    if (k.kc == 0 && !batch.empty()) {
      // More unusual characters than spare keys: type what we have, then
      // lend this text's keys again.
      typeBatch();
      lent.nextPart();
      k.kc = lent.lend(ks, map);
    }
    if (k.kc == 0) continue;  // a keyboard map without one spare key
    batch.push_back(k);
  }
  typeBatch();
  lent.used();
  // The map changes come back to us as events nobody reads.
  while (XEventsQueued(d, QueuedAlready) > 0) {
    XEvent ignored;
    XNextEvent(d, &ignored);
  }
}

}  // namespace tolvane::x11
