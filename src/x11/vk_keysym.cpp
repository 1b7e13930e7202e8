#include "x11/vk_keysym.h"

#include <X11/keysym.h>

namespace tolvane::x11 {

keysymChoice keysymsForVk(std::uint16_t vk, bool ext) {
  if (vk >= 'A' && vk <= 'Z') return {static_cast<std::uint32_t>(XK_a + (vk - 'A')), 0};
  if (vk >= '0' && vk <= '9') return {static_cast<std::uint32_t>(XK_0 + (vk - '0')), 0};
  if (vk >= 96 && vk <= 105) return {static_cast<std::uint32_t>(XK_KP_0 + (vk - 96)), 0};
  if (vk >= 112 && vk <= 123) return {static_cast<std::uint32_t>(XK_F1 + (vk - 112)), 0};
  switch (vk) {
    case 8: return {XK_BackSpace, 0};
    case 9: return {XK_Tab, 0};
    case 13: return {ext ? std::uint32_t{XK_KP_Enter} : std::uint32_t{XK_Return}, 0};
    case 19: return {XK_Pause, 0};
    case 20: return {XK_Caps_Lock, 0};
    case 27: return {XK_Escape, 0};
    case 32: return {XK_space, 0};
    case 33: return {XK_Prior, 0};
    case 34: return {XK_Next, 0};
    case 35: return {XK_End, 0};
    case 36: return {XK_Home, 0};
    case 37: return {XK_Left, 0};
    case 38: return {XK_Up, 0};
    case 39: return {XK_Right, 0};
    case 40: return {XK_Down, 0};
    case 44: return {XK_Print, 0};
    case 45: return {XK_Insert, 0};
    case 46: return {XK_Delete, 0};
    case 91: return {XK_Super_L, 0};
    case 92: return {XK_Super_R, 0};
    case 93: return {XK_Menu, 0};
    case 106: return {XK_KP_Multiply, 0};
    case 107: return {XK_KP_Add, 0};
    case 109: return {XK_KP_Subtract, 0};
    case 110: return {XK_KP_Decimal, 0};
    case 111: return {XK_KP_Divide, 0};
    case 144: return {XK_Num_Lock, 0};
    case 145: return {XK_Scroll_Lock, 0};
    case 160: return {XK_Shift_L, 0};
    case 161: return {XK_Shift_R, 0};
    case 162: return {XK_Control_L, 0};
    case 163: return {XK_Control_R, 0};
    case 164: return {XK_Alt_L, 0};
    // Right Alt is AltGr on most layouts other than US.
    case 165: return {XK_Alt_R, XK_ISO_Level3_Shift};
    case 186: return {XK_semicolon, 0};
    case 187: return {XK_equal, 0};
    case 188: return {XK_comma, 0};
    case 189: return {XK_minus, 0};
    case 190: return {XK_period, 0};
    case 191: return {XK_slash, 0};
    case 192: return {XK_grave, 0};
    case 219: return {XK_bracketleft, 0};
    case 220: return {XK_backslash, 0};
    case 221: return {XK_bracketright, 0};
    case 222: return {XK_apostrophe, 0};
    case 226: return {XK_less, 0};  // the extra key beside left Shift
    default: return {0, 0};
  }
}

std::uint32_t keysymForChar(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return static_cast<std::uint32_t>(cp);
  return 0x01000000u | static_cast<std::uint32_t>(cp);
}

}  // namespace tolvane::x11
