// The agent's "screen" channel: a size message (FF FF FF FF, width, height)
// announces the picture, then tile messages (x, y, one JPEG) replace their
// rectangles. Numbers are unsigned 16-bit big-endian.

export const tileSize = 96;

// { kind: 'size', w, h } | { kind: 'tile', x, y, jpeg } | { kind: 'bad', why }
export function parseScreenMessage(data) {
  const b = data instanceof Uint8Array ? data : new Uint8Array(data);
  if (b.length < 4) return { kind: 'bad', why: 'too short' };
  if (b[0] === 0xff && b[1] === 0xff && b[2] === 0xff && b[3] === 0xff) {
    if (b.length !== 8) return { kind: 'bad', why: 'size message of the wrong length' };
    const w = (b[4] << 8) | b[5];
    const h = (b[6] << 8) | b[7];
    if (w === 0 || h === 0) return { kind: 'bad', why: 'empty picture' };
    return { kind: 'size', w, h };
  }
  const x = (b[0] << 8) | b[1];
  const y = (b[2] << 8) | b[3];
  if (x % tileSize !== 0 || y % tileSize !== 0) return { kind: 'bad', why: 'tile off the grid' };
  if (b.length < 6 || b[4] !== 0xff || b[5] !== 0xd8) return { kind: 'bad', why: 'not a JPEG' };
  return { kind: 'tile', x, y, jpeg: b.subarray(4) };
}

// Whether a tile at (x, y) lies inside a picture of w x h.
export function tileFits(x, y, w, h) {
  return x < w && y < h;
}
