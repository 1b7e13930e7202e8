/*
 * Builds the browser-name to virtual-key table on the first call to keyMap, then returns that same
 * constant map on every later call. build writes out the irregular keys by hand and generates the
 * regular runs of letters, digits, numpad digits and function keys, 105 names in all.
 */
#include "core/key_map.h"

namespace tolvane {
namespace {

using table = std::map<std::string, keyInfo, std::less<>>;

// There are 47 hand-written entries plus 26 letters, 20 digits and 12 function keys. No generated
// name equals a hand-written one, so every emplace below inserts.
table build() {
  table m{
      {"Enter", {13, false}},
      {"NumpadEnter", {13, true}},
      {"Escape", {27, false}},
      {"Backspace", {8, false}},
      {"Tab", {9, false}},
      {"Space", {32, false}},
      {"CapsLock", {20, false}},
      {"ShiftLeft", {160, false}},
      {"ShiftRight", {161, false}},
      {"ControlLeft", {162, false}},
      {"ControlRight", {163, true}},
      {"AltLeft", {164, false}},
      {"AltRight", {165, true}},
      {"MetaLeft", {91, true}},
      {"MetaRight", {92, true}},
      {"ContextMenu", {93, true}},
      {"ArrowLeft", {37, true}},
      {"ArrowUp", {38, true}},
      {"ArrowRight", {39, true}},
      {"ArrowDown", {40, true}},
      {"Insert", {45, true}},
      {"Delete", {46, true}},
      {"Home", {36, true}},
      {"End", {35, true}},
      {"PageUp", {33, true}},
      {"PageDown", {34, true}},
      {"PrintScreen", {44, true}},
      {"NumLock", {144, true}},
      {"ScrollLock", {145, false}},
      {"Pause", {19, false}},
      {"Minus", {189, false}},
      {"Equal", {187, false}},
      {"BracketLeft", {219, false}},
      {"BracketRight", {221, false}},
      {"Backslash", {220, false}},
      {"Semicolon", {186, false}},
      {"Quote", {222, false}},
      {"Backquote", {192, false}},
      {"Comma", {188, false}},
      {"Period", {190, false}},
      {"Slash", {191, false}},
      {"IntlBackslash", {226, false}},
      {"NumpadMultiply", {106, false}},
      {"NumpadAdd", {107, false}},
      {"NumpadSubtract", {109, false}},
      {"NumpadDecimal", {110, false}},
      {"NumpadDivide", {111, true}},
  };
  // A letter's code equals its upper-case ASCII value: KeyA gives 65 and KeyZ gives 90.
  for (char c = 'A'; c <= 'Z'; ++c) {
    m.emplace(std::string("Key") + c, keyInfo{static_cast<std::uint16_t>(c), false});
  }
  // Top-row digits start at 48 and numpad digits at 96, so Digit7 gives 55 and Numpad7 gives 103.
  for (int d = 0; d <= 9; ++d) {
    m.emplace("Digit" + std::to_string(d), keyInfo{static_cast<std::uint16_t>(48 + d), false});
    m.emplace("Numpad" + std::to_string(d), keyInfo{static_cast<std::uint16_t>(96 + d), false});
  }
  // F1 gives 112 and F12 gives 123.
  for (int n = 1; n <= 12; ++n) {
    m.emplace("F" + std::to_string(n), keyInfo{static_cast<std::uint16_t>(111 + n), false});
  }
  return m;
}

}  // namespace

const std::map<std::string, keyInfo, std::less<>>& keyMap() {
  // A function-local static is initialised once even when first calls race, so readers need no
  // lock.
  static const table m = build();
  return m;
}

const std::set<std::string, std::less<>>& systemKeys() {
  static const std::set<std::string, std::less<>> s{"MetaLeft", "MetaRight", "ContextMenu"};
  return s;
}

}  // namespace tolvane
