// The one way input leaves the page: each call is checked against the
// granted level and the agent's limits, remembers what it holds down, and
// goes out through the rate-limited outbox.

import { levelCaps } from './levels.js';
import { keyDownRefusal, textMessages } from './input_rules.js';

const modifiers = ['ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'MetaLeft', 'MetaRight'];

export class inputGate {
  // box: an outbox (push, release, clear).
  constructor(box) {
    this.box = box;
    this.caps = new Set();
    this.held = new Set();
    this.buttons = new Set();
  }

  // The agent's level message: input only once the code is confirmed.
  setLevel(level, verified) {
    this.caps = verified ? levelCaps(level) : new Set();
    if (this.caps.size === 0) this.releaseAll();
  }

  can(cap) {
    return this.caps.has(cap);
  }

  // A key press by KeyboardEvent.code; '' when sent, else why not.
  keyDown(code) {
    const why = keyDownRefusal(code, this.caps, this.held);
    if (why) return why;
    if (!this.box.push({ t: 'kd', code })) return 'busy';
    this.held.add(code);
    return '';
  }

  keyUp(code) {
    if (!this.held.delete(code)) return;
    this.box.push({ t: 'ku', code });
  }

  // pos: fractions { x, y } from pointerPosition, or null off the picture.
  move(pos) {
    if (!this.can('mouse') || !pos) return;
    this.box.push({ t: 'mm', x: pos.x, y: pos.y });
  }

  buttonDown(b, pos) {
    if (!this.can('mouse') || !pos || b < 0) return;
    if (this.box.push({ t: 'md', x: pos.x, y: pos.y, b })) this.buttons.add(b);
  }

  // A release is sent for a button this page pressed, wherever it happens.
  buttonUp(b, pos) {
    if (!this.buttons.delete(b)) return;
    this.box.push(pos ? { t: 'mu', x: pos.x, y: pos.y, b } : { t: 'mu', b });
  }

  wheel(steps) {
    if (!this.can('mouse') || !steps) return;
    this.box.push({ t: 'wh', dx: steps.dx, dy: steps.dy });
  }

  // Typed or pasted text. Modifier keys still down are released first, so
  // that the text is typed as it is and not taken as shortcuts. Returns whether it was cut,
  // or null when the level does not allow text.
  text(s) {
    if (!this.can('text')) return null;
    for (const code of modifiers) this.keyUp(code);
    const { messages, cut } = textMessages(s);
    for (const m of messages) this.box.push(m);
    return cut;
  }

  // Everything held is let go at once (blur, hidden page, end of session).
  releaseAll() {
    if (this.held.size === 0 && this.buttons.size === 0) return;
    this.held.clear();
    this.buttons.clear();
    this.box.release();
  }
}
