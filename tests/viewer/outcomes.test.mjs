// Every refusal and end the agent sends, every code of the relay's viewer
// protocol, and the page's own failures read as plain words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { refusalOutcome, endOutcome, errorOutcome, pageOutcomes } from '../../web/js/outcomes.js';

const agentRefusals = [
  'This computer is busy with another session.',
  'Too many wrong PINs from your network. Try again later.',
  'Wrong PIN.',
  'The remote user declined the request.',
  'Could not start connection.',
];
const agentEnds = [
  'Could not create offer',
  'Bad answer from viewer',
  'Security check failed (no encryption fingerprint)',
  'Safety code was not confirmed',
  'Connection lost',
  'Maximum session time reached',
  'Ended by the person at this computer',
];
const relayEndCodes = ['agent-offline', 'offer-timeout', 'viewer-ended', 'server-shutdown'];
const relayErrorCodes = ['bad-message', 'unsupported-version', 'bad-request', 'busy', 'device-offline', 'device-busy', 'server-busy',
  'unknown-session', 'rate-limited', 'too-many-connections', 'idle-timeout', 'server-shutdown'];

const sentence = /^[A-Z][^]*[.!?]$/;

test('the agent\'s refusals and ends are shown as it words them, with what to do next', () => {
  for (const reason of agentRefusals) {
    const o = refusalOutcome(reason);
    assert.equal(o.title, reason);
    assert.match(o.hint, sentence, reason);
  }
  for (const reason of agentEnds) {
    const o = endOutcome('agent-ended', reason);
    assert.equal(o.title, reason);
    assert.match(o.hint, sentence, reason);
  }
});

test('the relay\'s codes become sentences, never the code itself', () => {
  const outcomes = [
    ...relayEndCodes.map((c) => [c, endOutcome(c, 'relay words')]),
    ...relayErrorCodes.map((c) => [c, errorOutcome(c, 'relay words')]),
  ];
  for (const [code, o] of outcomes) {
    assert.match(o.title, sentence, code);
    assert.ok(!o.title.includes(code) && !o.hint.includes(code), code);
  }
  const titles = relayErrorCodes.map((c) => errorOutcome(c, '').title);
  assert.equal(new Set(titles).size, titles.length, 'each error its own words');
  assert.equal(errorOutcome('bad-request', 'The PIN must have six digits.').hint, 'The PIN must have six digits.');
});

test('unknown codes and texts fall back to the words that came, made safe', () => {
  assert.equal(endOutcome('agent-ended', '').title, 'The session ended.');
  assert.equal(endOutcome('something-new', 'The relay moved.').title, 'The relay moved.');
  assert.equal(endOutcome(undefined, 42).title, 'The session ended.');
  assert.equal(refusalOutcome(undefined).title, 'The remote computer refused the request.');
  assert.equal(refusalOutcome('Nope.\u0000\n<b>x</b>').title, 'Nope. <b>x</b>', 'controls go, markup stays text');
  assert.equal(refusalOutcome('x'.repeat(500)).title.length, 200);
  assert.equal(errorOutcome('constructor', 'Odd.').title, 'Odd.');
  assert.equal(errorOutcome('new-code', undefined).title, 'The server refused the request.');
});

test('the page\'s own outcomes are sentences with a way on', () => {
  for (const [name, o] of Object.entries(pageOutcomes)) {
    assert.match(o.title, sentence, name);
    if (o.tone === 'problem') assert.match(o.hint, sentence, name);
  }
});
