// The input path: pointer mapping through the scaling, the level and the
// agent's limits, the rate limit and what is released when.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pointerPosition, pixelFraction, fitPicture } from '../../web/js/pointer_map.js';
import { wheelNotches, textMessages, typedCharacter, keyDownRefusal, agentButton } from '../../web/js/input_rules.js';
import { outbox } from '../../web/js/outbox.js';
import { inputGate } from '../../web/js/input_gate.js';
import { levelCaps } from '../../web/js/levels.js';

// The agent's own mapping of a fraction onto a screen of n pixels.
const agentPixel = (f, n) => Math.trunc((n - 1) * Math.min(Math.max(f, 0), 1));

test('every picture pixel lands on its own screen pixel, or inside its block when shrunk', () => {
  const cases = [
    { screen: 1280, factor: 1 }, { screen: 1920, factor: 1 }, { screen: 1920, factor: 2 },
    { screen: 3000, factor: 5 }, { screen: 720, factor: 1 }, { screen: 1, factor: 1 },
  ];
  for (const { screen, factor } of cases) {
    const n = screen / factor;
    for (let p = 0; p < n; p++) {
      const landed = agentPixel(pixelFraction(p + 0.999, n), screen);
      assert.equal(Math.floor(landed / factor), p, `screen ${screen} / ${factor}, pixel ${p}`);
      assert.equal(Math.floor(agentPixel(pixelFraction(p, n), screen) / factor), p);
    }
  }
});

test('the picture is letterboxed with its aspect kept; the bars are not the screen', () => {
  // 1280 x 720 in a 1000 x 1000 box: 1000 x 562.5, bars of 218.75 above and below.
  const fit = fitPicture(1000, 1000, 1280, 720);
  assert.deepEqual([fit.left, fit.top, fit.width, fit.height], [0, 218.75, 1000, 562.5]);
  assert.equal(pointerPosition(500, 100, 1000, 1000, 1280, 720), null);
  assert.equal(pointerPosition(500, 900, 1000, 1000, 1280, 720), null);
  const mid = pointerPosition(500, 500, 1000, 1000, 1280, 720);
  assert.equal(agentPixel(mid.x, 1280), 640);
  assert.equal(agentPixel(mid.y, 720), 360);
  const corner = pointerPosition(999.9, 218.75 + 562.4, 1000, 1000, 1280, 720);
  assert.deepEqual([agentPixel(corner.x, 1280), agentPixel(corner.y, 720)], [1279, 719]);
  // Clamped, as for the release of a button dragged off the picture.
  const off = pointerPosition(-50, 2000, 1000, 1000, 1280, 720, true);
  assert.deepEqual([agentPixel(off.x, 1280), agentPixel(off.y, 720)], [0, 719]);
  assert.equal(pointerPosition(10, 10, 1000, 1000, 0, 0), null, 'no picture yet');
});

test('wheel deltas become whole notches within -5..5', () => {
  const w = new wheelNotches();
  assert.deepEqual(w.add(0, 100, 0), { dx: 0, dy: 1 });
  assert.equal(w.add(0, 40, 0), null);
  assert.equal(w.add(0, 40, 0), null);
  assert.deepEqual(w.add(0, 40, 0), { dx: 0, dy: 1 }, 'small deltas add up');
  assert.deepEqual(w.add(-3, 0, 1), { dx: -1, dy: 0 }, 'three lines a notch');
  assert.deepEqual(w.add(0, 2000, 0), { dx: 0, dy: 5 }, 'a flick gives at most five');
  assert.deepEqual(w.add(0, 0, 0), { dx: 0, dy: 5 }, 'and keeps at most five more');
  assert.equal(w.add(0, 0, 0), null);
  assert.deepEqual(w.add(0, -1, 2), { dx: 0, dy: -3 }, 'a page is three notches');
});

test('text goes out in messages the agent takes whole', () => {
  const bytes = (m) => new TextEncoder().encode(JSON.stringify(m)).length;
  const letters = textMessages('a'.repeat(2500));
  assert.deepEqual(letters.messages.map((m) => m.text.length), [2000, 500]);
  const euros = textMessages('€'.repeat(3000)).messages;
  assert.ok(euros.every((m) => bytes(m) <= 4096), 'three bytes a character');
  assert.equal(euros.map((m) => m.text).join(''), '€'.repeat(3000));
  const quotes = textMessages('"\\'.repeat(2000)).messages;
  assert.ok(quotes.every((m) => bytes(m) <= 4096), 'escapes count');
  const emoji = textMessages('😀'.repeat(2100)).messages;
  assert.ok(emoji.every((m) => bytes(m) <= 4096 && /^(\uD83D\uDE00)+$/.test(m.text)), 'code points, never halves');
  assert.equal(emoji.map((m) => m.text).join(''), '😀'.repeat(2100));
  assert.equal(textMessages('a\uD800b').messages[0].text, 'a\uFFFDb', 'a lone surrogate is replaced');
  const long = textMessages('x'.repeat(12000));
  assert.ok(long.cut);
  assert.equal(long.messages.reduce((n, m) => n + m.text.length, 0), 10000);
  assert.deepEqual(textMessages('').messages, []);
});

test('typed characters at full control are text, shortcuts are keys', () => {
  const ev = (key, mods = {}) => ({ key, ctrlKey: false, altKey: false, metaKey: false, ...mods,
    getModifierState: (m) => m === 'AltGraph' && Boolean(mods.altGraph) });
  assert.equal(typedCharacter(ev('h')), 'h');
  assert.equal(typedCharacter(ev('é')), 'é');
  assert.equal(typedCharacter(ev('😀')), '😀');
  assert.equal(typedCharacter(ev('@', { ctrlKey: true, altKey: true, altGraph: true })), '@');
  assert.equal(typedCharacter(ev('c', { ctrlKey: true })), '');
  assert.equal(typedCharacter(ev('f', { altKey: true })), '');
  assert.equal(typedCharacter(ev('Enter')), '');
  assert.equal(typedCharacter(ev('Dead')), '');
});

test('key presses the agent would refuse are not sent', () => {
  const held = (...codes) => new Set(codes);
  const std = levelCaps('standard');
  const full = levelCaps('full');
  const cases = [
    ['KeyA', levelCaps('limited'), held(), 'level'],
    ['KeyA', levelCaps('view'), held(), 'level'],
    ['F13', std, held(), 'unknown'],
    ['keya', std, held(), 'unknown'],
    ['KeyI', std, held('KeyA', 'KeyB', 'KeyC', 'KeyD', 'KeyE', 'KeyF', 'KeyG', 'KeyH'), 'too-many'],
    ['KeyH', std, held('KeyA', 'KeyB', 'KeyC', 'KeyD', 'KeyE', 'KeyF', 'KeyG', 'KeyH'), ''],
    ['MetaLeft', std, held(), 'system'],
    ['ContextMenu', std, held(), 'system'],
    ['Tab', std, held('AltLeft'), 'system'],
    ['F4', std, held('AltRight'), 'system'],
    ['Space', std, held('AltLeft'), 'system'],
    ['Escape', std, held('ControlRight'), 'system'],
    ['Delete', std, held('ControlRight'), ''],
    ['Delete', std, held('ControlLeft', 'AltRight'), 'system'],
    ['KeyA', std, held('AltLeft'), ''],
    ['AltLeft', std, held('Tab'), ''],
    ['MetaLeft', full, held(), ''],
    ['Delete', full, held('ControlLeft', 'AltLeft'), ''],
  ];
  for (const [code, caps, h, want] of cases) assert.equal(keyDownRefusal(code, caps, h), want, `${code} with ${[...h]}`);
  assert.deepEqual([0, 1, 2, 3, 4].map(agentButton), [0, 1, 2, -1, -1]);
});

// A clock and timers the test moves by hand.
function fakeClock() {
  const c = { t: 0, timers: [] };
  c.now = () => c.t;
  c.later = (fn, ms) => c.timers.push({ at: c.t + ms, fn });
  c.advance = (ms) => {
    const end = c.t + ms;
    for (;;) {
      c.timers.sort((a, b) => a.at - b.at);
      if (c.timers.length === 0 || c.timers[0].at > end) break;
      const next = c.timers.shift();
      c.t = next.at;
      next.fn();
    }
    c.t = end;
  };
  return c;
}

function recordingOutbox(options = {}) {
  const clock = fakeClock();
  const sent = [];
  const box = new outbox({ send: (m) => sent.push({ at: clock.t, m }), now: clock.now, later: clock.later, ...options });
  return { clock, sent, box };
}

test('the page never sends more in a second than the agent takes, even bunched by the network', () => {
  const { clock, sent, box } = recordingOutbox({ maxQueued: 1000 });
  for (let i = 0; i < 600; i++) {
    box.push({ t: i % 2 ? 'ku' : 'kd', code: 'KeyA' });
    clock.advance(i % 7); // bursts and pauses
  }
  clock.advance(10000);
  assert.equal(sent.length, 600, 'nothing lost');
  assert.deepEqual(sent.map((s) => s.m.t), Array.from({ length: 600 }, (_, i) => (i % 2 ? 'ku' : 'kd')), 'in order');
  for (let i = 125; i < sent.length; i++) assert.ok(sent[i].at - sent[i - 125].at >= 1000, `send ${i}`);
  // Delivered with up to half a second of jitter, no calendar second of the
  // agent's clock sees more than 250.
  let seed = 7;
  const jitter = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31) * 500;
  for (const offset of [0, 123, 456, 999]) {
    const perSecond = new Map();
    for (const s of sent) {
      const second = Math.floor((s.at + offset + jitter()) / 1000);
      perSecond.set(second, (perSecond.get(second) || 0) + 1);
    }
    assert.ok(Math.max(...perSecond.values()) <= 250);
  }
});

test('moves and wheel turns that wait merge; presses keep their order', () => {
  const { clock, sent, box } = recordingOutbox({ budget: 1 });
  box.push({ t: 'mm', x: 0.1, y: 0.1 });
  box.push({ t: 'mm', x: 0.2, y: 0.2 });
  box.push({ t: 'mm', x: 0.3, y: 0.3 });
  box.push({ t: 'md', x: 0.3, y: 0.3, b: 0 });
  box.push({ t: 'mm', x: 0.4, y: 0.4 });
  box.push({ t: 'wh', dx: 0, dy: 2 });
  box.push({ t: 'wh', dx: 0, dy: 2 });
  box.push({ t: 'wh', dx: 0, dy: 2 });
  clock.advance(10000);
  assert.deepEqual(sent.map((s) => s.m), [
    { t: 'mm', x: 0.1, y: 0.1 }, { t: 'mm', x: 0.3, y: 0.3 }, { t: 'md', x: 0.3, y: 0.3, b: 0 },
    { t: 'mm', x: 0.4, y: 0.4 }, { t: 'wh', dx: 0, dy: 4 }, { t: 'wh', dx: 0, dy: 2 },
  ]);
});

test('a full queue drops presses but never releases; "release" goes out at once', () => {
  const { clock, sent, box } = recordingOutbox({ budget: 1, maxQueued: 2 });
  box.push({ t: 'kd', code: 'KeyA' }); // sent
  assert.ok(box.push({ t: 'kd', code: 'KeyB' }));
  assert.ok(box.push({ t: 'text', text: 'x' }));
  assert.ok(!box.push({ t: 'kd', code: 'KeyC' }));
  assert.ok(box.push({ t: 'ku', code: 'KeyA' }));
  box.release();
  assert.deepEqual(sent.map((s) => s.m.t), ['kd', 'release'], 'over budget, ahead of what waits');
  clock.advance(5000);
  assert.deepEqual(sent.map((s) => s.m.t), ['kd', 'release', 'text'], 'waiting presses dropped, text kept');
});

function gateWithLog() {
  const log = [];
  const box = { push: (m) => (log.push(m), true), release: () => log.push({ t: 'release' }), clear() {} };
  return { log, gate: new inputGate(box) };
}

test('nothing is sent before the code is confirmed, nor at a level that forbids it', () => {
  const pos = { x: 0.5, y: 0.5 };
  const tryAll = (gate) => {
    gate.keyDown('KeyA');
    gate.keyUp('KeyA');
    gate.move(pos);
    gate.buttonDown(0, pos);
    gate.buttonUp(0, pos);
    gate.wheel({ dx: 0, dy: 1 });
    gate.text('hi');
  };
  const kinds = (level, verified) => {
    const { log, gate } = gateWithLog();
    gate.setLevel(level, verified);
    tryAll(gate);
    return log.map((m) => m.t);
  };
  assert.deepEqual(kinds('full', false), []);
  assert.deepEqual(kinds('view', true), []);
  assert.deepEqual(kinds('admin', true), []);
  assert.deepEqual(kinds('limited', true), ['mm', 'md', 'mu', 'wh']);
  assert.deepEqual(kinds('standard', true), ['kd', 'ku', 'mm', 'md', 'mu', 'wh']);
  assert.deepEqual(kinds('full', true), ['kd', 'ku', 'mm', 'md', 'mu', 'wh', 'text']);
});

test('releases follow only what this page pressed; everything held is let go at once', () => {
  const { log, gate } = gateWithLog();
  gate.setLevel('full', true);
  gate.keyUp('KeyA');
  gate.buttonUp(2, null);
  assert.deepEqual(log, [], 'nothing held, nothing released');
  gate.keyDown('ControlLeft');
  gate.keyDown('ShiftRight');
  gate.buttonDown(2, { x: 0, y: 0 });
  gate.move(null);
  gate.buttonUp(2, null);
  assert.deepEqual(log.slice(-1), [{ t: 'mu', b: 2 }], 'released off the picture without a position');
  log.length = 0;
  gate.text('é');
  assert.deepEqual(log, [{ t: 'ku', code: 'ShiftRight' }, { t: 'ku', code: 'ControlLeft' }, { t: 'text', text: 'é' }],
    'modifiers up before text');
  log.length = 0;
  gate.keyDown('KeyA');
  gate.buttonDown(0, { x: 0, y: 0 });
  gate.releaseAll();
  gate.releaseAll();
  assert.deepEqual(log.map((m) => m.t), ['kd', 'md', 'release'], 'one release, then nothing left to release');
  gate.keyDown('KeyB');
  gate.setLevel('full', false);
  assert.deepEqual(log.slice(-1), [{ t: 'release' }], 'losing the confirmation lets go');
});
