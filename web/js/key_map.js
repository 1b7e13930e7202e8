// KeyboardEvent.code names the agent accepts, with the Windows virtual-key
// code and extended flag it injects for each. A code missing here is a key
// the page never sends. The agent's table is the reference: a test compares
// the two entry by entry.

const fixed = [
  ['Enter', 13, false], ['NumpadEnter', 13, true], ['Escape', 27, false],
  ['Backspace', 8, false], ['Tab', 9, false], ['Space', 32, false],
  ['CapsLock', 20, false], ['ShiftLeft', 160, false], ['ShiftRight', 161, false],
  ['ControlLeft', 162, false], ['ControlRight', 163, true], ['AltLeft', 164, false],
  ['AltRight', 165, true], ['MetaLeft', 91, true], ['MetaRight', 92, true],
  ['ContextMenu', 93, true], ['ArrowLeft', 37, true], ['ArrowUp', 38, true],
  ['ArrowRight', 39, true], ['ArrowDown', 40, true], ['Insert', 45, true],
  ['Delete', 46, true], ['Home', 36, true], ['End', 35, true],
  ['PageUp', 33, true], ['PageDown', 34, true], ['PrintScreen', 44, true],
  ['NumLock', 144, true], ['ScrollLock', 145, false], ['Pause', 19, false],
  ['Minus', 189, false], ['Equal', 187, false], ['BracketLeft', 219, false],
  ['BracketRight', 221, false], ['Backslash', 220, false], ['Semicolon', 186, false],
  ['Quote', 222, false], ['Backquote', 192, false], ['Comma', 188, false],
  ['Period', 190, false], ['Slash', 191, false], ['IntlBackslash', 226, false],
  ['NumpadMultiply', 106, false], ['NumpadAdd', 107, false],
  ['NumpadSubtract', 109, false], ['NumpadDecimal', 110, false],
  ['NumpadDivide', 111, true],
];

function build() {
  const m = new Map(fixed.map(([code, vk, ext]) => [code, { vk, ext }]));
  for (let c = 65; c <= 90; c++) m.set('Key' + String.fromCharCode(c), { vk: c, ext: false });
  for (let d = 0; d <= 9; d++) {
    m.set('Digit' + d, { vk: 48 + d, ext: false });
    m.set('Numpad' + d, { vk: 96 + d, ext: false });
  }
  for (let n = 1; n <= 12; n++) m.set('F' + n, { vk: 111 + n, ext: false });
  return m;
}

export const keyMap = build();

// Keys that are system shortcuts on their own, whatever else is held.
export const systemKeys = new Set(['MetaLeft', 'MetaRight', 'ContextMenu']);

// The agent refuses these presses below full control, so the page does not
// send them: Windows keys, Alt+Tab/F4/Escape/Space, Ctrl+Escape,
// Ctrl+Alt+Delete. Only the key being pressed is tested against what is held.
export function isSystemShortcut(code, held) {
  if (systemKeys.has(code)) return true;
  const alt = held.has('AltLeft') || held.has('AltRight');
  const ctrl = held.has('ControlLeft') || held.has('ControlRight');
  if (alt && (code === 'Tab' || code === 'F4' || code === 'Escape' || code === 'Space')) return true;
  if (ctrl && code === 'Escape') return true;
  return ctrl && alt && code === 'Delete';
}
