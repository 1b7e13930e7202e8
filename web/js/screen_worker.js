// Decodes and draws the agent's tiles off the page's main thread, so that
// the input path never waits for a picture. Tiles are drawn in arrival
// order, a few decoded ahead in parallel; a size message takes its turn in
// the same line, so no tile lands on a canvas of the wrong size.
// A newer tile for a place whose older tile still waits, not yet decoding,
// takes the older one's turn: tiles of different places never overlap, so
// the picture ends the same, and a page that falls behind the agent
// catches up instead of queueing (and decoding) without bound.

import { parseScreenMessage, tileFits } from './screen_format.js';

const decodeAhead = 8;

let canvas = null;
let ctx = null;
let w = 0;
let h = 0;
const line = []; // sizes and tiles in arrival order; the first `started` are decoding
let started = 0;
const waitingAt = new Map(); // place -> its tile in the line, not yet decoding
let drawing = false;
const stats = { bytes: 0, tiles: 0, frames: 0, bad: 0, replaced: 0 };
let framePending = false;

function receive(buf) {
  stats.bytes += buf.byteLength;
  const m = parseScreenMessage(buf);
  if (m.kind === 'size') {
    // Nothing crosses a size message: what waits before it keeps its turn.
    waitingAt.clear();
    line.push(m);
  } else if (m.kind === 'tile') {
    const place = m.x * 65536 + m.y;
    const older = waitingAt.get(place);
    if (older) {
      older.jpeg = m.jpeg;
      stats.replaced++;
    } else {
      const t = { kind: 'tile', x: m.x, y: m.y, place, jpeg: m.jpeg, bitmap: null };
      waitingAt.set(place, t);
      line.push(t);
    }
  } else {
    stats.bad++;
    return;
  }
  decodeNext();
  if (!drawing) draw();
}

// Starts the decodes of the first few items of the line.
function decodeNext() {
  for (; started < line.length && started < decodeAhead; started++) {
    const t = line[started];
    if (t.kind !== 'tile') continue;
    if (waitingAt.get(t.place) === t) waitingAt.delete(t.place);
    t.bitmap = createImageBitmap(new Blob([t.jpeg], { type: 'image/jpeg' })).catch(() => null);
    t.jpeg = null;
  }
}

async function draw() {
  drawing = true;
  while (line.length > 0) {
    const item = line[0];
    if (item.kind === 'size') {
      w = item.w;
      h = item.h;
      canvas.width = w;
      canvas.height = h;
      ctx.fillStyle = '#000';
      ctx.fillRect(0, 0, w, h);
      self.postMessage({ type: 'size', w, h });
    } else {
      const bmp = await item.bitmap;
      if (bmp === null) {
        stats.bad++;
      } else {
        if (w > 0 && tileFits(item.x, item.y, w, h)) {
          ctx.drawImage(bmp, item.x, item.y);
          stats.tiles++;
          countFrame();
        }
        bmp.close();
      }
    }
    line.shift();
    started--;
    decodeNext();
  }
  drawing = false;
}

// A frame is one picture the browser shows with new tiles in it.
function countFrame() {
  if (framePending) return;
  framePending = true;
  const done = () => {
    framePending = false;
    stats.frames++;
  };
  if (typeof self.requestAnimationFrame === 'function') self.requestAnimationFrame(done);
  else setTimeout(done, 16);
}

self.onmessage = (e) => {
  if (e.data instanceof ArrayBuffer) {
    if (ctx) receive(e.data);
  } else if (e.data && e.data.canvas) {
    canvas = e.data.canvas;
    ctx = canvas.getContext('2d', { alpha: false });
  }
};

setInterval(() => self.postMessage({ type: 'stats', ...stats, waiting: line.length }), 1000);
