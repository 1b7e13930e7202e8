// A supporter in Chromium against the whole system of system_rig.mjs: the
// browser, the page's form, and a session taken through consent and the
// safety code to the shared screen. Shared by the whole-system test and the
// viewer benchmark.
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const flags = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
  '--disable-features=WebRtcHideLocalIpsWithMdns'];
export const consentTitle = 'Tolvane - connection request';
export const codeTitle = 'Tolvane - safety code';
export const viewOnlyTitle = 'Tolvane - view only instead?';

// Headless Chromium and one context on the rig's page, allowed the clipboard.
export async function launchViewer(rig, viewport = { width: 1000, height: 860 }) {
  const browser = await chromium.launch({ executablePath: process.env.TOLVANE_CHROMIUM || '/usr/bin/chromium',
    args: flags, timeout: 30000 });
  const context = await browser.newContext({ viewport });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: rig.url.slice(0, -1) });
  return { browser, context };
}

export async function openPage(rig, context) {
  const page = await context.newPage();
  page.setDefaultTimeout(30000);
  await page.goto(rig.url);
  return page;
}

export async function connect(rig, page, { pin = rig.pin, level = 'full', name = 'Maria' } = {}) {
  await page.getByLabel('Device ID', { exact: true }).fill(rig.deviceId.replace(/(\d{3})(\d{3})/, '$1 $2 '));
  await page.getByLabel('PIN', { exact: true }).fill(pin);
  await page.getByLabel('Your name', { exact: true }).fill(name);
  await page.getByLabel('Access', { exact: true }).selectOption(level);
  await page.getByRole('button', { name: 'Connect', exact: true }).click();
}

// The agent's first console line from index from on that matches, or a
// failure that shows what it printed instead.
export async function agentLogged(rig, pattern, from, what) {
  const found = await rig.agent.waitFor(pattern, { from });
  assert.ok(found, `${what}; the agent printed:\n${rig.agent.out.slice(from).join('\n')}`);
  return found;
}

// Connects as 'Maria', consents, checks the code on both ends and confirms
// it; returns the index of the agent's console line where the session started.
export async function startSession(rig, page, level) {
  const from = rig.agent.out.length;
  await connect(rig, page, { level });
  assert.ok(await rig.answer(consentTitle, true), 'the consent question was answered');
  const code = page.getByLabel('Safety code', { exact: true });
  await code.waitFor();
  const printed = await agentLogged(rig, /^ {2}SAFETY CODE: {2}(\d{5} \d{5})$/, from, 'the agent printed the safety code');
  assert.equal(await code.textContent(), printed.match[1], 'the page shows the code the agent printed');
  assert.ok(await rig.answer(codeTitle, true), 'the safety code was confirmed');
  await page.getByText('The person at the computer confirmed the code.', { exact: true }).waitFor();
  const started = await agentLogged(rig, /SESSION STARTED - 'Maria' \(127\.0\.0\.1\) - access: /, from,
    'the agent logged the start');
  await page.locator('canvas.remote-picture').waitFor();
  await page.locator('#screen').scrollIntoViewIfNeeded();
  return started.index;
}

// Where screen pixel (x, y) lies on the page, the picture kept whole in its box.
export async function pictureMap(page, screen) {
  const box = await page.locator('canvas.remote-picture').boundingBox();
  const scale = Math.min(box.width / screen.width, box.height / screen.height);
  const left = (box.width - screen.width * scale) / 2;
  const top = (box.height - screen.height * scale) / 2;
  return { box, scale, at: (x, y) => [left + (x + 0.5) * scale, top + (y + 0.5) * scale] };
}
