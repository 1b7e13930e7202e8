// The whole system in Chromium: the viewer page served by the real relay,
// the real agent on a private Xvfb with real dialogs answered as a person
// would (xdotool), and an X client that records what the viewer's input did.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { systemRig } from './system_rig.mjs';
import { launchViewer, openPage as openViewerPage, connect as connectViewer, startSession as startViewerSession,
  agentLogged as agentSaid, pictureMap, consentTitle, viewOnlyTitle } from './system_session.mjs';

let rig;
let browser;
let context;

before(async () => {
  rig = await systemRig.start();
  ({ browser, context } = await launchViewer(rig));
});

after(async () => {
  if (browser) await browser.close();
  if (rig) {
    const reports = rig.sanitizerReports();
    await rig.stop();
    assert.equal(reports, '', 'the agent and the relay ran without sanitizer reports');
  }
});

const pages = new Set();
const openPage = async () => {
  const page = await openViewerPage(rig, context);
  pages.add(page);
  page.on('close', () => pages.delete(page));
  return page;
};

// A test that failed half way leaves no session behind to make the agent
// busy for the next: its pages close, and a session they held ends.
afterEach(async () => {
  for (const page of [...pages]) {
    const inSession = await page.getByRole('button', { name: 'End session', exact: true }).isVisible();
    const from = rig.agent.out.length;
    await page.close({ runBeforeUnload: true });
    if (inSession) await rig.banner(from); // the new PIN
  }
});

const connect = (page, options) => connectViewer(rig, page, options);
const startSession = (page, level) => startViewerSession(rig, page, level);
const agentLogged = (pattern, from, what) => agentSaid(rig, pattern, from, what);

// Waits for the outcome; when it does not come, says what the page and the
// agent showed instead.
async function outcome(page, text) {
  try {
    await page.getByRole('alert').getByText(text, { exact: true }).waitFor();
  } catch (e) {
    const shown = await page.locator('#outcome, #status').allTextContents();
    throw new Error(`"${text}" did not show; the page shows ${JSON.stringify(shown)}; ` +
      `the agent's last lines:\n${rig.agent.out.slice(-12).join('\n')}`, { cause: e });
  }
}

// The page tells the relay, which tells the agent, and keeps its peer
// connection until the agent has let go: the agent hears that the viewer
// left, never that the connection was lost.
const viewerLeft = /SESSION ENDED - 'Maria' - Viewer disconnected - /;

// A closed tab sends "end" first too (pagehide) and leaves its peer
// connection to the browser, which closes it with the page: no page can keep
// it open once it is gone, so nothing orders that close after the relay's
// end at the agent. In practice the agent hears "Viewer disconnected" (every
// run so far; "Connection lost" often while pagehide closed the peer
// connection itself), and the test says which it saw. The page's part, the
// end sent before anything closes, is what tests/viewer/browser holds it to.
const tabClosed = /SESSION ENDED - 'Maria' - (Viewer disconnected|Connection lost) - /;

// The canvas as Chromium shows it against the X screen, away from colour
// edges and the picture's border (where scaling and JPEG blur both sides,
// and the element's box falls between pixels): the mean difference per
// colour channel, and the share of pixels off by more than 48 in one.
async function compareWithScreen(page, screen) {
  const map = await pictureMap(page, screen);
  const shot = decodePng(await page.locator('canvas.remote-picture').screenshot());
  const differ = (a, b) => Math.max(...[0, 1, 2].map((i) => Math.abs(a[i] - b[i]))) > 48;
  const nearEdge = (x, y) => {
    if (x < 3 || y < 3 || x >= screen.width - 3 || y >= screen.height - 3) return true;
    const here = screen.rgb(x, y);
    for (let dy = -3; dy <= 3; dy++) {
      for (let dx = -3; dx <= 3; dx++) {
        const nx = x + dx, ny = y + dy;
        if (nx >= 0 && ny >= 0 && nx < screen.width && ny < screen.height && differ(here, screen.rgb(nx, ny))) return true;
      }
    }
    return false;
  };
  let sum = 0, far = 0, n = 0;
  for (let y = 0; y < screen.height; y += 3) {
    for (let x = 0; x < screen.width; x += 3) {
      if (nearEdge(x, y)) continue;
      const [sx, sy] = map.at(x, y).map(Math.floor);
      const got = shot.rgb(Math.min(sx, shot.width - 1), Math.min(sy, shot.height - 1));
      const want = screen.rgb(x, y);
      sum += [0, 1, 2].reduce((t, i) => t + Math.abs(got[i] - want[i]), 0);
      if (differ(got, want)) far++;
      n++;
    }
  }
  return { mean: sum / (3 * n), far: far / n, compared: n };
}

async function clientSays(pattern, from, ms = 15000) {
  return rig.client.waitFor(pattern, { from, ms });
}

function typedSince(from) {
  return rig.clientLines(from).filter((l) => l.startsWith('char U+'))
    .map((l) => String.fromCodePoint(parseInt(l.slice(7), 16))).join('');
}

test('wrong PIN, then a whole session: consent, the same code, the screen, a click, typed and pasted text, busy, the end', async () => {
  const page = await openPage();
  const wrong = rig.pin === '000000' ? '111111' : '000000';
  await connect(page, { pin: wrong });
  await outcome(page, 'Wrong PIN.');
  await agentLogged(/Wrong PIN from 'Maria' \(127\.0\.0\.1\)/, 0, 'the agent logged the wrong PIN');

  const started = await startSession(page, 'full');

  // The canvas shows the X screen: the pattern and the client's black window.
  const screen = await rig.xwd();
  let diff;
  for (let i = 0; i < 60; i++) {
    diff = await compareWithScreen(page, screen);
    if (diff.mean < 6 && diff.far < 0.002) break;
    await new Promise((r) => setTimeout(r, 250));
  }
  assert.ok(diff.mean < 6 && diff.far < 0.002, `canvas against xwd: ${JSON.stringify(diff)}`);
  if (process.env.TOLVANE_SYSTEM_OUT) {
    await page.screenshot({ path: join(process.env.TOLVANE_SYSTEM_OUT, 'viewer-session.png'), fullPage: true });
  }

  // A second supporter meanwhile is told the computer is busy.
  const other = await openPage();
  await connect(other, { name: 'Sam' });
  await outcome(other, 'This computer is busy with another session.');
  await other.close();

  // A click aimed at screen pixel (100, 70) lands there.
  const map = await pictureMap(page, screen);
  const [cx, cy] = map.at(100, 70);
  const mark = rig.client.out.length;
  await page.mouse.click(map.box.x + cx, map.box.y + cy);
  assert.ok(await clientSays(/^button 1 up/, mark), 'the click reached the X client');
  assert.deepEqual(rig.clientLines(mark).filter((l) => l.startsWith('button')),
    ['button 1 down 100 70', 'button 1 up 100 70']);

  // Typed and pasted text arrive as those characters.
  await page.keyboard.type('héllo');
  assert.ok(await clientSays(/^char U\+006F$/, mark), 'the typed text reached the X client');
  await page.evaluate(() => navigator.clipboard.writeText(' wörld'));
  await page.keyboard.press('Control+V');
  assert.ok(await clientSays(/^char U\+0064$/, mark), 'the pasted text reached the X client');
  assert.equal(typedSince(mark), 'héllo wörld',
    `the X client saw:\n${rig.clientLines(mark).join('\n')}\nthe agent's last lines:\n${rig.agent.out.slice(-6).join('\n')}`);

  // End session: the agent hears that the viewer left.
  await page.getByRole('button', { name: 'End session', exact: true }).click();
  await outcome(page, 'You ended the session.');
  await agentLogged(viewerLeft, started, 'the agent logged that the viewer left');
  await rig.banner(started);
  await page.close();
});

test('view only sends no input; "e" at the agent ends the session in its words', async () => {
  const page = await openPage();
  const started = await startSession(page, 'view');
  const screen = await rig.xwd();
  const map = await pictureMap(page, screen);
  const mark = rig.client.out.length;
  const [cx, cy] = map.at(100, 70);
  await page.mouse.click(map.box.x + cx, map.box.y + cy);
  await page.keyboard.type('x');
  await page.mouse.wheel(0, 300);
  await new Promise((r) => setTimeout(r, 1000));

  rig.agent.proc.stdin.write('e\n');
  await outcome(page, 'Ended by the person at this computer');
  const ended = await agentLogged(/SESSION ENDED - 'Maria' - Ended by the person at this computer - .* blocked inputs: (\d+)$/,
    started, 'the agent logged the end');
  assert.equal(ended.match[1], '0', 'the agent had nothing to block');
  assert.deepEqual(rig.clientLines(mark), [], 'nothing reached the X client');
  await rig.banner(ended.index);
  await page.close();
});

test('closing the tab ends the session; a declined request says so', async (t) => {
  const page = await openPage();
  const started = await startSession(page, 'standard');
  await page.close({ runBeforeUnload: true });
  const ended = await agentLogged(tabClosed, started, 'the agent hears that the tab closed');
  t.diagnostic(`a closed tab: the agent logged "${ended.match[1]}"`);
  await rig.banner(ended.index);

  const again = await openPage();
  const from = rig.agent.out.length;
  await connect(again, { level: 'limited' });
  assert.ok(await rig.answer(consentTitle, false), 'the consent question was declined');
  assert.ok(await rig.answer(viewOnlyTitle, false), 'and so was the offer of view only');
  await outcome(again, 'The remote user declined the request.');
  await agentLogged(/Denied request from 'Maria' \(127\.0\.0\.1\)/, from, 'the agent logged the refusal');
  await again.close();
});

// PNG as Chromium writes it: 8 bits a channel, RGB or RGBA, not interlaced.
function decodePng(buf) {
  let at = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      channels = { 2: 3, 6: 4 }[data[9]];
      if (data[8] !== 8 || !channels || data[12] !== 0) throw new Error('unexpected PNG format');
    } else if (type === 'IDAT') idat.push(data);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? px[y * stride + i - channels] : 0;
      const b = y > 0 ? px[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? px[(y - 1) * stride + i - channels] : 0;
      let p = line[i];
      if (filter === 1) p += a;
      else if (filter === 2) p += b;
      else if (filter === 3) p += (a + b) >> 1;
      else if (filter === 4) {
        const e = a + b - c;
        const pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
        p += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      px[y * stride + i] = p & 255;
    }
  }
  return { width, height, rgb: (x, y) => [...px.subarray((y * width + x) * channels, (y * width + x) * channels + 3)] };
}
