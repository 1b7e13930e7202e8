import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseDeviceId, parsePin, parseName } from '../../web/js/device_id.js';

test('device IDs are read with or without the spaces people type', () => {
  const cases = [
    ['123 456 789', '123456789'], ['123456789', '123456789'], ['  123 456 789 ', '123456789'],
    ['123-456-789', '123456789'], ['123\u00a0456\u00a0789', '123456789'],
    ['12345678', ''], ['1234567890', ''], ['12345678a', ''], ['', ''], ['١٢٣٤٥٦٧٨٩', ''], ['123.456.789', ''],
  ];
  for (const [text, want] of cases) assert.equal(parseDeviceId(text), want, text);
});

test('PINs have six digits', () => {
  const cases = [['482913', '482913'], ['482 913', '482913'], ['48291', ''], ['4829134', ''], ['48291x', '']];
  for (const [text, want] of cases) assert.equal(parsePin(text), want, text);
});

test('names are trimmed, required and at most the 100 bytes the relay takes', () => {
  assert.equal(parseName('  Maria   Da Silva '), 'Maria Da Silva');
  assert.equal(parseName('   '), '');
  assert.equal(parseName('a'.repeat(100)), 'a'.repeat(100));
  assert.equal(parseName('a'.repeat(101)), '');
  assert.equal(parseName('é'.repeat(50)), 'é'.repeat(50));
  assert.equal(parseName('é'.repeat(51)), '');
});
