// Whole sessions in Chromium with a second page standing in for the agent:
// it offers over a scripted relay, opens "input" and "screen", sends the
// level message and tiles, and records what the viewer page sends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { chromium } from 'playwright-core';
import { startPageServer } from './page_server.mjs';
import { safetyCode } from '../../../web/js/safety_code.js';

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

// The stand-in agent: an offer with both channels, the level message on
// "input", and whatever arrives on it kept in window.got.
async function newAgent() {
  const agent = await browser.newPage();
  agent.setDefaultTimeout(10000);
  await agent.goto(server.url + 'favicon.svg');
  const offer = await agent.evaluate(async () => {
    const pc = (window.pc = new RTCPeerConnection());
    window.got = [];
    window.input = pc.createDataChannel('input');
    window.screen = pc.createDataChannel('screen');
    window.input.onmessage = (e) => window.got.push(JSON.parse(e.data));
    await pc.setLocalDescription(await pc.createOffer());
    await new Promise((resolve) => {
      if (pc.iceGatheringState === 'complete') resolve();
      pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && resolve();
      setTimeout(resolve, 5000);
    });
    return pc.localDescription.sdp;
  });
  return { page: agent, offer };
}

// A relay that accepts at once and passes the answer to the agent.
function acceptingRelay(agent, level, log) {
  const sessionId = 'c'.repeat(32);
  return (ws) => {
    log.ws = ws;
    ws.onClose = () => (log.closed = true);
    ws.onMessage = async (m) => {
      log.push(m);
      if (m.type === 'connect') {
        ws.send({ v: 1, type: 'session', sessionId, iceServers: [] });
        ws.send({ v: 1, type: 'connect-response', sessionId, accepted: true });
        ws.send({ v: 1, type: 'offer', sessionId, sdp: agent.offer, level });
      } else if (m.type === 'answer') {
        await agent.page.evaluate((sdp) => window.pc.setRemoteDescription({ type: 'answer', sdp }), m.sdp);
      }
    };
  };
}

async function connect(page, level) {
  await page.getByLabel('Device ID', { exact: true }).fill('123456789');
  await page.getByLabel('PIN', { exact: true }).fill('482913');
  await page.getByLabel('Your name', { exact: true }).fill('Maria');
  await page.getByLabel('Access', { exact: true }).selectOption(level);
  await page.getByRole('button', { name: 'Connect', exact: true }).click();
}

async function sendLevel(agent, level, verified) {
  await agent.page.evaluate(async ({ level, verified }) => {
    for (let i = 0; i < 500 && window.input.readyState !== 'open'; i++) await new Promise((r) => setTimeout(r, 10));
    window.input.send(JSON.stringify({ level, t: 'level', verified }));
  }, { level, verified });
}

// A 192 x 96 picture of two tiles.
async function sendPicture(agent) {
  await agent.page.evaluate(async () => {
    for (let i = 0; i < 500 && window.screen.readyState !== 'open'; i++) await new Promise((r) => setTimeout(r, 10));
    window.screen.send(new Uint8Array([255, 255, 255, 255, 0, 192, 0, 96]));
    for (const [x, colour] of [[0, '#ff0000'], [96, '#0000ff']]) {
      const c = new OffscreenCanvas(96, 96);
      const g = c.getContext('2d');
      g.fillStyle = colour;
      g.fillRect(0, 0, 96, 96);
      const jpeg = new Uint8Array(await (await c.convertToBlob({ type: 'image/jpeg' })).arrayBuffer());
      const m = new Uint8Array(4 + jpeg.length);
      m.set([0, x, 0, 0]);
      m.set(jpeg, 4);
      window.screen.send(m);
    }
  });
}

async function received(agent, until) {
  for (let i = 0; i < 300; i++) {
    const got = await agent.page.evaluate(() => window.got);
    if (until(got)) return got;
    await new Promise((r) => setTimeout(r, 20));
  }
  return agent.page.evaluate(() => window.got);
}

test('a session at full control: the code, the confirmation, a click where it was aimed, typed text, the end', async () => {
  const agent = await newAgent();
  const log = [];
  relay = acceptingRelay(agent, 'full', log);
  const page = await browser.newPage();
  page.setDefaultTimeout(15000);
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await page.goto(server.url);
  await connect(page, 'full');

  const code = page.getByLabel('Safety code', { exact: true });
  await code.waitFor();
  const answer = log.find((m) => m.type === 'answer');
  assert.match(await code.textContent(), /^\d{5} \d{5}$/);
  assert.equal(await code.textContent(), await safetyCode(agent.offer, answer.sdp, webcrypto.subtle));
  await page.getByText('Read this code aloud to the person at the computer', { exact: false }).waitFor();

  await sendLevel(agent, 'full', false);
  await page.getByText('Waiting for the person at the computer to confirm the code').waitFor();
  await sendLevel(agent, 'full', true);
  await page.getByText('The person at the computer confirmed the code.').waitFor();
  await sendPicture(agent);
  await page.locator('canvas.remote-picture').waitFor();

  // Aim at picture pixel (150, 30): the box is letterboxed around 192 x 96.
  await page.locator('#screen').scrollIntoViewIfNeeded();
  const box = await page.locator('#screen').boundingBox();
  const scale = Math.min(box.width / 192, box.height / 96);
  const left = box.x + (box.width - 192 * scale) / 2;
  const top = box.y + (box.height - 96 * scale) / 2;
  await page.mouse.click(left + 150.5 * scale, top + 30.5 * scale);
  const clicks = await received(agent, (got) => got.some((m) => m.t === 'mu'));
  const down = clicks.find((m) => m.t === 'md');
  assert.deepEqual([Math.trunc(191 * down.x), Math.trunc(95 * down.y), down.b], [150, 30, 0]);

  await page.keyboard.type('héllo');
  await page.keyboard.press('Enter');
  const typed = await received(agent, (got) => got.some((m) => m.t === 'ku' && m.code === 'Enter'));
  assert.equal(typed.filter((m) => m.t === 'text').map((m) => m.text).join(''), 'héllo');
  assert.deepEqual(typed.filter((m) => m.code === 'Enter').map((m) => m.t), ['kd', 'ku']);

  await page.keyboard.down('ShiftLeft');
  await page.getByRole('button', { name: 'End session', exact: true }).click();
  await page.getByRole('alert').getByText('You ended the session.').waitFor();
  const last = await received(agent, (got) => got.at(-1).t === 'release');
  assert.deepEqual(last.at(-1), { t: 'release' }, 'the held Shift let go');
  assert.deepEqual(log.at(-1), { v: 1, type: 'end', sessionId: 'c'.repeat(32) });
  assert.deepEqual(errors, []);
  await page.close();
  await agent.page.close();
});

test('view only sends nothing; the agent\'s end is shown in its words; connect again without a reload', async () => {
  const page = await browser.newPage();
  page.setDefaultTimeout(15000);
  await page.goto(server.url);
  for (const round of [1, 2]) {
    const agent = await newAgent();
    const log = [];
    relay = acceptingRelay(agent, 'view', log);
    await connect(page, 'view');
    await page.getByLabel('Safety code', { exact: true }).waitFor();
    await sendLevel(agent, 'view', true);
    await page.getByText('The person at the computer confirmed the code.').waitFor();
    await sendPicture(agent);
    await page.locator('canvas.remote-picture').waitFor();
    await page.locator('#screen').scrollIntoViewIfNeeded();
    const box = await page.locator('#screen').boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.type('x');
    await page.mouse.wheel(0, 300);
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await agent.page.evaluate(() => window.got), [], `round ${round}`);

    log.ws.send({ v: 1, type: 'end', sessionId: 'c'.repeat(32), code: 'agent-ended', reason: 'Ended by the person at this computer' });
    await page.getByRole('alert').getByText('Ended by the person at this computer', { exact: true }).waitFor();
    assert.ok(await page.getByRole('button', { name: 'Connect', exact: true }).isEnabled());
    await agent.page.close();
  }
  await page.close();
});

test('closing the tab ends the session', async () => {
  const agent = await newAgent();
  const log = [];
  relay = acceptingRelay(agent, 'standard', log);
  const page = await browser.newPage();
  page.setDefaultTimeout(15000);
  await page.goto(server.url);
  await connect(page, 'standard');
  await page.getByLabel('Safety code', { exact: true }).waitFor();
  await page.close({ runBeforeUnload: true });
  for (let i = 0; i < 250 && !log.closed; i++) await new Promise((r) => setTimeout(r, 20));
  assert.ok(log.closed, 'the relay sees the page go');
  assert.deepEqual(log.at(-1), { v: 1, type: 'end', sessionId: 'c'.repeat(32) }, 'and is told the session ended');
  await agent.page.close();
});
