// Figures of the viewer page in Chromium against the whole system (printed
// by `make bench`, never asserted): the frame rate and bandwidth Chromium
// draws while the whole 1080p screen changes at 30 frames a second, and the
// time from a click on the picture to the first tile drawn that shows it.
// Runs inside a private network namespace (in_private_network.sh), with
// TOLVANE_AGENT, TOLVANE_RELAY, TOLVANE_SCREEN_PAINTER and TOLVANE_CHROMIUM.
import { cpus, loadavg } from 'node:os';
import { systemRig } from './system_rig.mjs';
import { launchViewer, openPage, startSession } from './system_session.mjs';

const fps = 30;
const clicks = 20;
// The window that swaps its colour on a click, on the tile grid (96).
const target = { x: 768, y: 384, w: 480, h: 288 };
const aim = { x: 800, y: 420 }; // where the pointer rests and clicks
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The page's screen worker, once it exists.
async function screenWorker(page) {
  for (let i = 0; i < 100; i++) {
    const [w] = page.workers();
    if (w) return w;
    await sleep(100);
  }
  throw new Error('the page started no screen worker');
}

// Keeps the worker's once-a-second counters (bytes, tiles, frames) and the
// time and place of every tile drawn, in the time base the page shares.
function watchWorker(worker) {
  return worker.evaluate(() => {
    const post = self.postMessage.bind(self);
    self.postMessage = (m, ...rest) => {
      if (m && m.type === 'stats') self.lastStats = { ...m, at: performance.timeOrigin + performance.now() };
      post(m, ...rest);
    };
    self.draws = [];
    const draw = OffscreenCanvasRenderingContext2D.prototype.drawImage;
    OffscreenCanvasRenderingContext2D.prototype.drawImage = function (img, x, y, ...rest) {
      if (self.draws.length < 100000) self.draws.push({ at: performance.timeOrigin + performance.now(), x, y });
      return draw.call(this, img, x, y, ...rest);
    };
  });
}

async function statsAfter(worker, newerThan) {
  for (let i = 0; i < 50; i++) {
    const s = await worker.evaluate(() => self.lastStats || null);
    if (s && s.at > newerThan) return s;
    await sleep(100);
  }
  throw new Error('the screen worker reported no figures');
}

async function drawRate(worker, seconds) {
  const first = await statsAfter(worker, 0);
  await sleep(seconds * 1000);
  const last = await statsAfter(worker, first.at + (seconds - 0.5) * 1000);
  const s = (last.at - first.at) / 1000;
  const per = (k) => (last[k] - first[k]) / s;
  return { frames: per('frames'), mbs: per('bytes') / 1e6, drawn: per('tiles'), replaced: per('replaced') };
}

// The first tile drawn after since inside the target window and away from
// the pointer (whose picture the agent draws in), or null.
function firstShowing(worker, since) {
  return worker.evaluate(([since, t, a]) => self.draws.find((d) => d.at > since &&
    d.x >= t.x && d.y >= t.y && d.x < t.x + t.w && d.y < t.y + t.h &&
    !(d.x + 96 > a.x - 48 && d.x < a.x + 48 && d.y + 96 > a.y - 48 && d.y < a.y + 48)) || null,
  [since, target, aim]);
}

async function clickLatencies(page, worker, map) {
  await page.evaluate(() => {
    window.downs = [];
    window.addEventListener('pointerdown', () => window.downs.push(performance.timeOrigin + performance.now()),
      { capture: true });
  });
  await page.mouse.move(map.x + (aim.x + 0.5) * map.scale, map.y + (aim.y + 0.5) * map.scale);
  const out = [];
  for (let i = 0; i < clicks; i++) {
    await sleep(500); // the picture settles: nothing but the click changes it
    await page.mouse.down();
    await page.mouse.up();
    const down = await page.evaluate(() => window.downs.at(-1));
    let first = null;
    for (let t = 0; t < 40 && !first; t++) {
      await sleep(50);
      first = await firstShowing(worker, down);
    }
    if (first) out.push(first.at - down);
  }
  return out;
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function main() {
  const rig = await systemRig.start({ size: '1920x1080x24', client: null, agentConfig: { fps } });
  let browser;
  let page;
  try {
    const painter = await rig.startXClient('x-screen-painter',
      [process.env.TOLVANE_SCREEN_PAINTER, 'animate', String(fps)]);
    let context;
    ({ browser, context } = await launchViewer(rig, { width: 1280, height: 900 }));
    page = await openPage(rig, context);
    await startSession(rig, page, 'full');
    const worker = await screenWorker(page);
    await watchWorker(worker);

    await sleep(3000); // past the first full picture
    const rate = await drawRate(worker, 10);
    const whole = Math.ceil(1920 / 96) * Math.ceil(1080 / 96); // tiles in one picture
    console.log(`  whole 1080p screen changing at ${fps}/s: the page drew ${rate.frames.toFixed(1)} frames/s ` +
      `(its readout; goal >= 25) from ${rate.mbs.toFixed(1)} MB/s; in whole pictures ${((rate.drawn + rate.replaced) /
      whole).toFixed(1)}/s arrived and ${(rate.drawn / whole).toFixed(1)}/s were drawn (${rate.drawn.toFixed(0)} tiles/s ` +
      `drawn, ${rate.replaced.toFixed(0)}/s replaced by newer ones while they waited)`);

    await rig.stopXClient(painter);
    await rig.startXClient('x-screen-painter', [process.env.TOLVANE_SCREEN_PAINTER, 'click',
      ...[target.x, target.y, target.w, target.h].map(String)]);
    const box = await page.locator('canvas.remote-picture').boundingBox();
    const scale = Math.min(box.width / 1920, box.height / 1080);
    const map = { x: box.x + (box.width - 1920 * scale) / 2, y: box.y + (box.height - 1080 * scale) / 2, scale };
    // Nothing left of the animation waiting to be drawn before the clicks.
    const since = Date.now();
    for (let drained = false; !drained && Date.now() - since < 30000;) {
      await sleep(1000);
      drained = (await statsAfter(worker, 0)).waiting === 0;
    }
    await sleep(1000);
    const lat = await clickLatencies(page, worker, map);
    const goal = 1000 / fps + 30;
    if (lat.length === 0) {
      console.log('  click to the first tile drawn that shows it: no click showed');
    } else {
      console.log(`  click to the first tile drawn that shows it: median ${median(lat).toFixed(0)} ms of ` +
        `${lat.length} (goal <= ${goal.toFixed(0)} ms, one frame at ${fps}/s + 30 ms), ` +
        `min ${Math.min(...lat).toFixed(0)}, max ${Math.max(...lat).toFixed(0)} ms` +
        (lat.length < clicks ? `; ${clicks - lat.length} clicks showed nothing within 2 s` : ''));
    }
    console.log(`  (on ${cpus().length} cores with a load average of ${loadavg()[0].toFixed(1)})`);
  } catch (e) {
    const shown = page ? await page.locator('#outcome, #status').allTextContents().catch(() => []) : [];
    throw new Error(`${e.message}\nthe page shows ${JSON.stringify(shown)}; the agent's last lines:\n` +
      rig.agent.out.slice(-8).join('\n'), { cause: e });
  } finally {
    if (browser) await browser.close();
    await rig.stop();
  }
}

main().catch((e) => {
  console.error(`viewer bench: ${e.stack || e}`);
  process.exitCode = 1;
});
