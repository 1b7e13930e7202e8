// The five input operations: SetCursorPos for the pointer, SendInput for
// buttons, wheel, keys and text. They keep no state and take no lock.
#include "win/char_pacer.h"
#include "win/utf16.h"
#include "win/win_platform.h"

namespace tolvane::win {

void winPlatform::sendInputs(std::uint32_t count, void* first) {
  procs_.SendInput()(count, first, inputSize);
}

void winPlatform::moveMouse(std::int64_t x, std::int64_t y) {
  procs_.SetCursorPos()(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
}

void winPlatform::mouseButton(std::int64_t button, bool down) {
  std::uint32_t pressed = 0;
  std::uint32_t released = 0;
  switch (button) {
    case 0: pressed = mouseLeftDown, released = mouseLeftUp; break;
    case 1: pressed = mouseMiddleDown, released = mouseMiddleUp; break;
    case 2: pressed = mouseRightDown, released = mouseRightUp; break;
    default: break;  // a record without flags changes nothing
  }
  mouseInput in;
  in.Type = inputMouse;
  in.Flags = down ? pressed : released;
  sendInputs(1, &in);
}

void winPlatform::wheel(std::int64_t dx, std::int64_t dy) {
  // Windows counts a positive vertical amount as away from the person.
  if (dy != 0) {
    mouseInput in;
    in.Type = inputMouse;
    in.Flags = mouseWheel;
    in.MouseData = static_cast<std::uint32_t>(static_cast<std::int32_t>(dy * -wheelDelta));
    sendInputs(1, &in);
  }
  if (dx != 0) {
    mouseInput in;
    in.Type = inputMouse;
    in.Flags = mouseHWheel;
    in.MouseData = static_cast<std::uint32_t>(static_cast<std::int32_t>(dx * wheelDelta));
    sendInputs(1, &in);
  }
}

void winPlatform::key(std::uint16_t vk, bool ext, bool down) {
  const std::uint32_t scan = procs_.MapVirtualKeyW()(vk, mapVkToVsc);
  keybdInput in;
  in.Type = inputKeyboard;
  in.Vk = vk;
  in.Scan = static_cast<std::uint16_t>(scan & 0xFFFF);
  in.Flags = (ext ? keyExtended : 0) | (down ? 0 : keyUp);
  sendInputs(1, &in);
}

void winPlatform::typeText(const std::string& text) {
  charPacer pacer(procs_, timing_.charPause);
  const auto pause = [&] {
    if (timing_.sleep) {
      timing_.sleep(timing_.charPause);
    } else {
      pacer.pause();
    }
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = nextCodePoint(text, pos);
    if (cp == U'\t' || cp == U'\n') {
      const std::uint16_t vk = cp == U'\t' ? vkTab : vkReturn;
      key(vk, false, true);
      key(vk, false, false);
      continue;
    }
    if (cp == U'\r') continue;  // CR LF gives one Enter, from the LF

    std::u16string units;
    appendUtf16(units, cp);
    for (char16_t unit : units) {
      // Press and release in one call, so nothing gets between them.
      keybdInput pair[2];
      for (auto& in : pair) {
        in.Type = inputKeyboard;
        in.Scan = unit;
        in.Flags = keyUnicode;
      }
      pair[1].Flags |= keyUp;
      sendInputs(2, pair);
    }
    pause();
  }
}

}  // namespace tolvane::win
