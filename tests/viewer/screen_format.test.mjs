import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseScreenMessage, tileFits } from '../../web/js/screen_format.js';

const bytes = (...b) => new Uint8Array(b).buffer;

test('size and tile messages are read as the agent writes them', () => {
  assert.deepEqual(parseScreenMessage(bytes(0xff, 0xff, 0xff, 0xff, 0x07, 0x80, 0x04, 0x38)), { kind: 'size', w: 1920, h: 1080 });
  const tile = parseScreenMessage(bytes(0x07, 0x20, 0x04, 0x20, 0xff, 0xd8, 1, 2, 0xff, 0xd9));
  assert.equal(tile.kind, 'tile');
  assert.equal(tile.x, 1824);
  assert.equal(tile.y, 1056);
  assert.deepEqual([...tile.jpeg], [0xff, 0xd8, 1, 2, 0xff, 0xd9]);
  assert.equal(parseScreenMessage(bytes(0, 0, 0, 96, 0xff, 0xd8)).y, 96);
});

test('malformed messages are refused, not drawn', () => {
  const cases = [
    bytes(), bytes(0xff, 0xff, 0xff), // too short
    bytes(0xff, 0xff, 0xff, 0xff, 0x07, 0x80, 0x04), // size of 7 bytes
    bytes(0xff, 0xff, 0xff, 0xff, 0x07, 0x80, 0x04, 0x38, 0), // size of 9 bytes
    bytes(0xff, 0xff, 0xff, 0xff, 0, 0, 0x04, 0x38), // no width
    bytes(0, 95, 0, 0, 0xff, 0xd8), // off the grid
    bytes(0, 0, 0, 0), bytes(0, 0, 0, 0, 0x89, 0x50), // no JPEG
  ];
  for (const b of cases) assert.equal(parseScreenMessage(b).kind, 'bad', JSON.stringify([...new Uint8Array(b)]));
});

test('a tile fits only inside the announced picture', () => {
  assert.ok(tileFits(1824, 1056, 1920, 1080));
  assert.ok(!tileFits(1920, 0, 1920, 1080));
  assert.ok(!tileFits(0, 1152, 1920, 1080));
});
