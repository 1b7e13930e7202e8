// Decodes and draws the agent's tiles off the page's main thread, so that
// the input path never waits for a picture. Tiles are decoded in parallel
// but drawn strictly in arrival order; a size message takes its turn in
// the same line, so no tile lands on a canvas of the wrong size.

import { parseScreenMessage, tileFits } from './screen_format.js';

let canvas = null;
let ctx = null;
let w = 0;
let h = 0;
const line = [];
let drawing = false;
const stats = { bytes: 0, tiles: 0, frames: 0, bad: 0 };
let framePending = false;

function receive(buf) {
  stats.bytes += buf.byteLength;
  const m = parseScreenMessage(buf);
  if (m.kind === 'size') {
    line.push(m);
  } else if (m.kind === 'tile') {
    const blob = new Blob([m.jpeg], { type: 'image/jpeg' });
    line.push({ kind: 'tile', x: m.x, y: m.y, bitmap: createImageBitmap(blob).catch(() => null) });
  } else {
    stats.bad++;
    return;
  }
  if (!drawing) draw();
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
