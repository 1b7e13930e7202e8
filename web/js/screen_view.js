// The remote screen on the page: a fresh canvas per session whose drawing
// is handed to a worker. The data channel's bytes go straight to the worker.

export function screenSupported() {
  return typeof Worker === 'function' && typeof OffscreenCanvas === 'function' &&
    typeof HTMLCanvasElement.prototype.transferControlToOffscreen === 'function';
}

// host: the element the canvas goes into. onSize(w, h) when the picture
// changes size; onStats(figures) about once a second.
export function newScreenView(host, { onSize, onStats }) {
  const canvas = document.createElement('canvas');
  canvas.className = 'remote-picture';
  canvas.setAttribute('aria-label', 'Remote screen');
  host.replaceChildren(canvas);
  const offscreen = canvas.transferControlToOffscreen();
  const worker = new Worker(new URL('./screen_worker.js', import.meta.url), { type: 'module' });
  worker.postMessage({ canvas: offscreen }, [offscreen]);
  worker.onmessage = (e) => {
    if (e.data.type === 'size') onSize(e.data.w, e.data.h);
    else if (e.data.type === 'stats') onStats(e.data);
  };
  return {
    canvas,
    push(buf) {
      worker.postMessage(buf, [buf]);
    },
    close() {
      worker.terminate();
    },
  };
}

// "12 frames/s · 1.4 MB/s" from two readings of the worker's counters.
export function readout(prev, cur, ms) {
  if (!prev || ms <= 0) return '';
  const fps = ((cur.frames - prev.frames) * 1000) / ms;
  const mbs = ((cur.bytes - prev.bytes) * 1000) / ms / 1e6;
  return `${Math.round(fps)} frames/s \u00b7 ${mbs.toFixed(1)} MB/s`;
}
