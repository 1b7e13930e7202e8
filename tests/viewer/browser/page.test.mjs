// The page in Debian's Chromium, served from 127.0.0.1: the form as people
// and screen readers find it, the content policy, a request and its
// outcome over a scripted relay, and tiles drawn by the worker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { startPageServer } from './page_server.mjs';

const chromiumPath = process.env.TOLVANE_CHROMIUM || '/usr/bin/chromium';
const flags = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
  '--disable-features=WebRtcHideLocalIpsWithMdns'];

let browser;
let server;
let relay = () => {};

before(async () => {
  server = await startPageServer({ onViewer: (ws) => relay(ws) });
  browser = await chromium.launch({ executablePath: chromiumPath, args: flags, timeout: 30000 });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

// A fresh page that records console errors and every address it asks for.
async function openPage() {
  const page = await browser.newPage();
  page.setDefaultTimeout(10000);
  const seen = { errors: [], urls: [] };
  page.on('console', (m) => m.type() === 'error' && seen.errors.push(m.text()));
  page.on('pageerror', (e) => seen.errors.push(String(e)));
  page.on('request', (r) => seen.urls.push(r.url()));
  await page.goto(server.url, { timeout: 15000 });
  return { page, seen };
}

test('the form: labels that name the controls, keyboard order, the policy, nothing from elsewhere', async () => {
  const { page, seen } = await openPage();
  const kinds = {};
  for (const label of ['Device ID', 'PIN', 'Your name', 'Access']) {
    kinds[label] = await page.getByLabel(label, { exact: true }).evaluate((e) => e.tagName);
  }
  assert.deepEqual(kinds, { 'Device ID': 'INPUT', PIN: 'INPUT', 'Your name': 'INPUT', Access: 'SELECT' });
  assert.deepEqual(await page.locator('#level option').evaluateAll((os) => os.map((o) => [o.value, o.textContent])), [
    ['view', 'View only'], ['limited', 'Limited (mouse only)'], ['standard', 'Standard (mouse + keyboard)'],
    ['full', 'Full control']]);
  assert.ok(await page.getByRole('button', { name: 'Connect', exact: true }).isVisible());

  const order = [];
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => document.activeElement.id));
  }
  assert.deepEqual(order, ['device-id', 'pin', 'name', 'level', 'connect']);

  assert.deepEqual(seen.errors, [], 'the page loaded without errors');
  await page.getByLabel('Device ID', { exact: true }).fill('123 45');
  await page.getByLabel('PIN', { exact: true }).fill('12');
  await page.keyboard.press('Enter');
  // The key reaches the page's handler in the renderer's own time: wait for its mark.
  await page.waitForFunction(() => document.getElementById('device-id').getAttribute('aria-invalid') !== null);
  assert.equal(await page.locator('#device-id').getAttribute('aria-invalid'), 'true');
  assert.match(await page.locator('#device-id-error').textContent(), /nine digits/);
  assert.match(await page.locator('#pin-error').textContent(), /six digits/);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'device-id');

  await page.setViewportSize({ width: 360, height: 640 });
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 360), 'fits a phone');

  assert.deepEqual(seen.errors, []);
  const origin = new URL(server.url).origin;
  assert.deepEqual(seen.urls.filter((u) => new URL(u).origin !== origin), []);

  const csp = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
  assert.match(csp, /default-src 'none'/);
  assert.match(csp, /script-src 'self'(;|$)/);
  const blocked = await page.evaluate(() => new Promise((resolve) => {
    document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true';
    document.body.append(s);
    setTimeout(() => resolve('no violation'), 3000);
  }));
  assert.equal(blocked, 'script-src-elem');
  assert.equal(await page.evaluate(() => window.inlineRan), undefined);
  await page.close();
});

test('a request over the relay: refused with its words, then again without a reload', async () => {
  const { page, seen } = await openPage();
  const got = [];
  relay = (ws) => {
    ws.onMessage = (m) => {
      got.push(m);
      if (m.type !== 'connect') return;
      if (m.pin === '111111') {
        ws.send({ v: 1, type: 'session', sessionId: 'f'.repeat(32), iceServers: [] });
        ws.send({ v: 1, type: 'connect-response', sessionId: 'f'.repeat(32), accepted: false, reason: 'Wrong PIN.' });
      } else {
        ws.send({ v: 1, type: 'error', code: 'device-offline', message: 'No such device is online.' });
      }
    };
  };
  await page.getByLabel('Device ID', { exact: true }).fill('123 456 789');
  await page.getByLabel('PIN', { exact: true }).fill('111111');
  await page.getByLabel('Your name', { exact: true }).fill('Maria');
  await page.getByLabel('Access', { exact: true }).selectOption('full');
  await page.getByRole('button', { name: 'Connect', exact: true }).click();
  const alert = page.getByRole('alert');
  await alert.getByText('Wrong PIN.', { exact: true }).waitFor();
  assert.match(await alert.textContent(), /Ask the person at the computer for the PIN/);
  assert.deepEqual(got[0], { v: 1, type: 'connect', deviceId: '123456789', pin: '111111', name: 'Maria', level: 'full' });

  await page.getByLabel('PIN', { exact: true }).fill('222222');
  await page.getByRole('button', { name: 'Connect', exact: true }).click();
  await alert.getByText('The remote computer is not online.', { exact: true }).waitFor();
  assert.ok(await page.getByRole('button', { name: 'Connect', exact: true }).isEnabled());
  assert.deepEqual(seen.errors, []);
  relay = () => {};
  await page.close();
});

test('tiles are drawn by the worker in arrival order, scaled with the aspect kept', async () => {
  const { page, seen } = await openPage();
  const size = await page.evaluate(async () => {
    const { newScreenView } = await import('./js/screen_view.js');
    document.getElementById('session').hidden = false;
    document.getElementById('screen').hidden = false;
    const tile = async (x, y, colour) => {
      const c = new OffscreenCanvas(96, 96);
      const g = c.getContext('2d');
      g.fillStyle = colour;
      g.fillRect(0, 0, 96, 96);
      const jpeg = new Uint8Array(await (await c.convertToBlob({ type: 'image/jpeg', quality: 0.95 })).arrayBuffer());
      const m = new Uint8Array(4 + jpeg.length);
      m.set([x >> 8, x & 255, y >> 8, y & 255]);
      m.set(jpeg, 4);
      return m.buffer;
    };
    const sizes = [];
    let replaced = 0;
    const view = newScreenView(document.getElementById('picture'), {
      onSize: (w, h) => sizes.push([w, h]),
      onStats: (f) => (replaced = f.replaced),
    });
    // A burst for one place, faster than it can be drawn: a newer tile
    // replaces the one still waiting, and the last one shows.
    const red = await tile(0, 0, '#ff0000'), blue = await tile(0, 0, '#0000ff');
    const burst = Array.from({ length: 200 }, (_, i) => (i % 2 ? red : blue).slice(0));
    const messages = [new Uint8Array([255, 255, 255, 255, 0, 192, 0, 96]).buffer,
      await tile(0, 0, '#ff0000'), await tile(96, 0, '#0000ff'), ...burst, await tile(0, 0, '#00ff00'),
      await tile(192, 0, '#ff0000')];
    for (const m of messages) view.push(m);
    for (let i = 0; i < 300 && (sizes.length === 0 || replaced === 0); i++) await new Promise((r) => setTimeout(r, 10));
    return { size: sizes[0], replaced };
  });
  assert.deepEqual(size.size, [192, 96]);
  assert.ok(size.replaced > 0, 'tiles replaced while they waited');

  // Read the pixels back from a screenshot of the screen's box.
  const box = await page.locator('#screen').boundingBox();
  const colourAt = async (fx, fy) => {
    const png = await page.locator('#screen').screenshot();
    return page.evaluate(async ({ b64, x, y }) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const c = new OffscreenCanvas(bmp.width, bmp.height);
      const g = c.getContext('2d');
      g.drawImage(bmp, 0, 0);
      return [...g.getImageData(Math.floor(x * bmp.width), Math.floor(y * bmp.height), 1, 1).data.slice(0, 3)];
    }, { b64: png.toString('base64'), x: fx, y: fy });
  };
  const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 40);
  // The 2:1 picture fills the box's width (or height) and is centred.
  const scale = Math.min(box.width / 192, box.height / 96);
  const left = (box.width - 192 * scale) / 2 / box.width;
  const top = (box.height - 96 * scale) / 2 / box.height;
  const at = (px, py) => colourAt(left + (px * scale) / box.width, top + (py * scale) / box.height);
  let first = [];
  for (let i = 0; i < 50 && !near(first, [0, 255, 0]); i++) first = await at(48, 48);
  assert.ok(near(first, [0, 255, 0]), `the later tile wins: ${first}`);
  assert.ok(near(await at(144, 48), [0, 0, 255]), 'the second tile at its place');
  if (top > 0.01) assert.ok(near(await colourAt(0.5, top / 2), [0, 0, 0]), 'bars above and below');
  if (left > 0.01) assert.ok(near(await colourAt(left / 2, 0.5), [0, 0, 0]), 'bars at the sides');
  assert.deepEqual(seen.errors, []);
  await page.close();
});
