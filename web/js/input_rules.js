// What the page may send on the "input" channel, mirroring what the agent
// accepts, so that nothing the level forbids or the agent would refuse is
// ever sent.

import { keyMap, isSystemShortcut } from './key_map.js';

export const maxHeldKeys = 8;
export const maxWheelSteps = 5;
export const maxTextCodePoints = 2000;
export const maxInputMessageBytes = 4096;
// A paste longer than this is cut: the agent types one character at a time.
export const maxPasteCodePoints = 10000;

// Why a key press is not sent, or '' when it may be.
export function keyDownRefusal(code, caps, held) {
  if (!caps.has('keyboard')) return 'level';
  if (!keyMap.has(code)) return 'unknown';
  if (!held.has(code) && held.size >= maxHeldKeys) return 'too-many';
  if (!caps.has('system_keys') && isSystemShortcut(code, held)) return 'system';
  return '';
}

// A mouse button as the agent numbers it (0 left, 1 middle, 2 right), or -1
// for the others (back, forward, pen eraser), which are not sent.
export function agentButton(button) {
  return button === 0 || button === 1 || button === 2 ? button : -1;
}

const pixelsPerNotch = 100;
const linesPerNotch = 3;
const notchesPerPage = 3;

// Wheel deltas of any mode gathered into whole notches; a touchpad's small
// deltas add up until they make one. What is pending is capped so that a
// flick cannot queue scrolling for seconds.
export class wheelNotches {
  constructor() {
    this.x = 0;
    this.y = 0;
  }

  // Adds one WheelEvent's deltas; returns the whole notches ready, each
  // within the agent's -5..5, or null when none is.
  add(deltaX, deltaY, deltaMode) {
    const unit = deltaMode === 1 ? 1 / linesPerNotch : deltaMode === 2 ? notchesPerPage : 1 / pixelsPerNotch;
    const cap = 2 * maxWheelSteps;
    this.x = Math.max(-cap, Math.min(cap, this.x + deltaX * unit));
    this.y = Math.max(-cap, Math.min(cap, this.y + deltaY * unit));
    const dx = Math.max(-maxWheelSteps, Math.min(maxWheelSteps, Math.trunc(this.x)));
    const dy = Math.max(-maxWheelSteps, Math.min(maxWheelSteps, Math.trunc(this.y)));
    if (dx === 0 && dy === 0) return null;
    this.x -= dx;
    this.y -= dy;
    return { dx, dy };
  }
}

// Lone surrogates become U+FFFD: the agent drops a text that is not valid
// UTF-8 whole.
function wellFormed(text) {
  return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
}

const encoder = new TextEncoder();

// A text as "text" messages, each at most 2000 code points and 4096 bytes
// as sent; code points are never split. Also says whether it was cut.
export function textMessages(text, limit = maxPasteCodePoints) {
  const points = [...wellFormed(String(text))];
  const cut = points.length > limit;
  const messages = [];
  let chunk = [];
  let bytes = encoder.encode(JSON.stringify({ t: 'text', text: '' })).length;
  const base = bytes;
  for (const cp of points.slice(0, limit)) {
    const add = encoder.encode(JSON.stringify(cp)).length - 2;
    if (chunk.length === maxTextCodePoints || bytes + add > maxInputMessageBytes) {
      messages.push({ t: 'text', text: chunk.join('') });
      chunk = [];
      bytes = base;
    }
    chunk.push(cp);
    bytes += add;
  }
  if (chunk.length > 0) messages.push({ t: 'text', text: chunk.join('') });
  return { messages, cut };
}

// Whether a key press at full control is typed as text: one character, made
// without Ctrl, Meta or a plain Alt (AltGr characters are text).
export function typedCharacter(e) {
  if ([...e.key].length !== 1) return '';
  const altGr = typeof e.getModifierState === 'function' && e.getModifierState('AltGraph');
  if (e.metaKey || ((e.ctrlKey || e.altKey) && !altGr)) return '';
  return e.key;
}
