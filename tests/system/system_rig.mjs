// The whole system on one machine for the browser tests: a private Xvfb
// with an X test client, the real tolvane-relay serving web/, and the real
// agent on that display pointed at the relay. Every child runs in a process
// group of its own (so a dialog the agent left open goes with it) under
// setpriv --pdeathsig, so nothing outlives a test runner that dies.
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, copyFile, readFile, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { once } from 'node:events';

export const webRoot = fileURLToPath(new URL('../../web/', import.meta.url));
const sanitizerReport = /(Address|Thread|Leak|Memory)Sanitizer|runtime error:/;

// A child whose output is kept line by line; lines(from) and waitFor() read it.
class child {
  constructor(name, argv, { env = {}, stdin = 'ignore', extraFds = [] } = {}) {
    this.name = name;
    this.out = [];
    this.err = '';
    this.proc = spawn('setpriv', ['--pdeathsig', 'KILL', '--', ...argv], {
      env: { ...process.env, ...env },
      stdio: [stdin, 'pipe', 'pipe', ...extraFds],
      detached: true,
    });
    this.exited = once(this.proc, 'exit').then(([code, signal]) => ({ code, signal }));
    this.gone = false;
    this.exited.then(() => (this.gone = true));
    let partial = '';
    this.proc.stdout.setEncoding('utf8');
    this.proc.stdout.on('data', (chunk) => {
      const parts = (partial + chunk).split('\n');
      partial = parts.pop();
      this.out.push(...parts);
      this.wake?.();
    });
    this.proc.stderr.setEncoding('utf8');
    this.proc.stderr.on('data', (chunk) => (this.err += chunk));
  }

  // The first line at or after index from that matches, within ms; its
  // index and match, or null. Never waits longer than ms.
  async waitFor(pattern, { from = 0, ms = 30000 } = {}) {
    const deadline = Date.now() + ms;
    for (let i = from; ; ) {
      for (; i < this.out.length; i++) {
        const m = this.out[i].match(pattern);
        if (m) return { index: i, match: m };
      }
      const left = deadline - Date.now();
      if (left <= 0 || this.gone) return null;
      await new Promise((resolve) => {
        const t = setTimeout(resolve, Math.min(left, 200));
        this.wake = () => {
          clearTimeout(t);
          resolve();
        };
      });
    }
  }

  // Ends the whole process group: TERM, then KILL after ms; always reaped.
  async stop(ms = 5000) {
    if (!this.gone) {
      try { process.kill(-this.proc.pid, 'SIGTERM'); } catch { /* already gone */ }
      const t = setTimeout(() => {
        try { process.kill(-this.proc.pid, 'SIGKILL'); } catch { /* already gone */ }
      }, ms);
      await this.exited;
      clearTimeout(t);
    }
    // The group's other members (a dialog) may outlive its leader.
    try { process.kill(-this.proc.pid, 'SIGKILL'); } catch { /* none left */ }
  }

  sanitizerReport() {
    return sanitizerReport.test(this.err) ? `${this.name}:\n${this.err}` : '';
  }
}

function run(file, args, env, ms = 10000) {
  return new Promise((resolve) => {
    execFile(file, args, { env: { ...process.env, ...env }, timeout: ms }, (error, stdout) =>
      resolve({ ok: !error, status: error ? error.code : 0, out: stdout }));
  });
}

// An Xvfb on a free display number of its own choice.
async function startXvfb(size) {
  const x = new child('Xvfb', ['Xvfb', '-displayfd', '3', '-screen', '0', size, '-nolisten', 'tcp', '-noreset'],
    { extraFds: ['pipe'] });
  const fd = x.proc.stdio[3];
  fd.setEncoding('utf8');
  let text = '';
  const number = await Promise.race([
    new Promise((resolve) => fd.on('data', (c) => {
      text += c;
      if (text.includes('\n')) resolve(text.trim());
    })),
    x.exited.then(() => null),
    new Promise((resolve) => setTimeout(() => resolve(null), 15000)),
  ]);
  if (!number) {
    await x.stop();
    throw new Error(`Xvfb did not start: ${x.err}`);
  }
  x.display = `:${number}`;
  return x;
}

// A two-colour pattern of 80-pixel squares (tiles are 96, so a tile drawn in
// the wrong place shows) as the root window's background.
async function paintRoot(display, dir) {
  const w = 160, h = 160;
  const bytes = [];
  for (let y = 0; y < h; y++) {
    for (let bx = 0; bx < w / 8; bx++) {
      let b = 0;
      for (let bit = 0; bit < 8; bit++) {
        const x = bx * 8 + bit;
        if ((Math.floor(x / 80) + Math.floor(y / 80)) % 2) b |= 1 << bit;
      }
      bytes.push('0x' + b.toString(16).padStart(2, '0'));
    }
  }
  const file = join(dir, 'pattern.xbm');
  await writeFile(file, `#define p_width ${w}\n#define p_height ${h}\nstatic unsigned char p_bits[] = {\n` +
    bytes.join(',') + '};\n');
  const r = await run('xsetroot', ['-bitmap', file, '-fg', '#2060c0', '-bg', '#f0a030'], { DISPLAY: display });
  if (!r.ok) throw new Error('xsetroot failed');
}

export class systemRig {
  // size: the Xvfb screen; client: the test client's window size (top left),
  // or null for none; agentConfig: settings for the agent's tolvane.json.
  static async start({ size = '640x480x24', client = [320, 240], agentConfig = null } = {}) {
    const rig = new systemRig();
    rig.dir = await mkdtemp(join(tmpdir(), 'tolvane-system-'));
    rig.children = [];
    try {
      rig.xvfb = await startXvfb(size);
      rig.children.push(rig.xvfb);
      rig.display = rig.xvfb.display;
      await paintRoot(rig.display, rig.dir);

      if (client) rig.client = await rig.startXClient('x-test-client', [process.env.TOLVANE_X_TEST_CLIENT, ...client.map(String)]);

      // Requests come faster than a person would make them: lift the
      // per-address burst, which has tests of its own.
      rig.relay = new child('tolvane-relay', [process.env.TOLVANE_RELAY, '--listen', '127.0.0.1:0',
        '--web-root', webRoot, '--db', join(rig.dir, 'relay.db'), '--request-burst', '100']);
      rig.children.push(rig.relay);
      const listening = await rig.relay.waitFor(/event=listening.* port=(\d+)/, { ms: 15000 });
      if (!listening) throw new Error(`the relay did not start: ${rig.relay.err}`);
      rig.port = Number(listening.match[1]);
      rig.url = `http://127.0.0.1:${rig.port}/`;

      // The agent keeps tolvane.json beside its executable: a copy of its own.
      await copyFile(process.env.TOLVANE_AGENT, join(rig.dir, 'tolvane'));
      if (agentConfig) await writeFile(join(rig.dir, 'tolvane.json'), JSON.stringify(agentConfig));
      rig.agent = new child('tolvane', [join(rig.dir, 'tolvane'), '-server', `ws://127.0.0.1:${rig.port}/ws/remote`,
        '-max-level', 'full'], { env: { DISPLAY: rig.display }, stdin: 'pipe' });
      rig.children.push(rig.agent);
      await rig.banner(0);
      const id = await rig.agent.waitFor(/^ {4}Device ID : {2}(\d{3} \d{3} \d{3})$/, { ms: 1 });
      rig.deviceId = id.match[1].replaceAll(' ', '');
    } catch (e) {
      await rig.stop();
      throw e;
    }
    return rig;
  }

  // An X client on the rig's display that prints "ready" once it is shown;
  // stopped with the rig, or earlier with stopXClient.
  async startXClient(name, argv) {
    const c = new child(name, argv, { env: { DISPLAY: this.display }, stdin: 'pipe' });
    this.children.push(c);
    if (!(await c.waitFor(/^ready$/, { ms: 10000 }))) throw new Error(`${name} did not start: ${c.err}`);
    return c;
  }

  async stopXClient(c) {
    await c.stop();
    this.children = this.children.filter((x) => x !== c);
  }

  // Reads the PIN of the first banner at or after line from.
  async banner(from) {
    const pin = await this.agent.waitFor(/^ {4}PIN {7}: {2}(\d{6}) {3}\(changes after every session\)$/,
      { from, ms: 30000 });
    if (!pin) throw new Error(`no banner from the agent:\n${this.agent.out.join('\n')}\n${this.agent.err}`);
    this.pin = pin.match[1];
    return this.pin;
  }

  // Answers the agent's dialog titled title as the person would, with Alt+Y
  // or Alt+N once it is on the screen; true when the dialog then went away.
  async answer(title, yes) {
    const env = { DISPLAY: this.display };
    const name = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
    // The dialog's windows on the screen; null when xdotool itself failed
    // (it exits 1 when it finds none).
    const shown = async () => {
      const found = await run('xdotool', ['search', '--onlyvisible', '--name', name], env);
      return found.ok || found.status === 1 ? found.out.split('\n').filter(Boolean) : null;
    };
    let ids = [];
    for (const deadline = Date.now() + 30000; ids.length === 0 && Date.now() < deadline;) {
      ids = (await shown()) ?? [];
      if (ids.length === 0) await new Promise((r) => setTimeout(r, 100));
    }
    if (ids.length !== 1) return false;
    // Mapped is not yet listening: give GTK a moment before the keys.
    await new Promise((r) => setTimeout(r, 300));
    const focused = await run('xdotool', ['windowfocus', '--sync', ids[0]], env);
    const pressed = await run('xdotool', ['key', '--clearmodifiers', yes ? 'alt+y' : 'alt+n'], env);
    if (!focused.ok || !pressed.ok) return false;
    for (const deadline = Date.now() + 10000; Date.now() < deadline;) {
      if ((await shown())?.length === 0) return true;
      await new Promise((r) => setTimeout(r, 100));
    }
    return false;
  }

  // Pixels of the X screen as xwd dumps them: {width, height, rgb(x, y)}.
  async xwd() {
    const file = join(this.dir, 'screen.xwd');
    const r = await run('xwd', ['-root', '-silent', '-out', file], { DISPLAY: this.display });
    if (!r.ok) throw new Error('xwd failed');
    return parseXwd(await readFile(file));
  }

  // What the X test client has reported from line from on.
  clientLines(from = 0) {
    return this.client.out.slice(from);
  }

  sanitizerReports() {
    return this.children.map((c) => c.sanitizerReport()).filter(Boolean).join('\n');
  }

  async stop() {
    for (const c of [...this.children].reverse()) await c.stop();
    if (this.dir) await rm(this.dir, { recursive: true, force: true });
  }
}

// XWD, ZPixmap with 32 bits a pixel (what Xvfb at depth 24 gives).
function parseXwd(buf) {
  const u32 = (i) => buf.readUInt32BE(i * 4);
  const headerSize = u32(0), width = u32(4), height = u32(5), byteOrder = u32(7), bpp = u32(11);
  const stride = u32(12), red = u32(14), green = u32(15), blue = u32(16), ncolors = u32(19);
  if (bpp !== 32) throw new Error(`xwd: ${bpp} bits a pixel`);
  const data = headerSize + ncolors * 12;
  const shift = (mask) => 31 - Math.clz32(mask & -mask);
  const [rs, gs, bs] = [shift(red), shift(green), shift(blue)];
  return {
    width, height,
    rgb(x, y) {
      const at = data + y * stride + x * 4;
      const v = byteOrder === 0 ? buf.readUInt32LE(at) : buf.readUInt32BE(at);
      return [(v & red) >>> rs, (v & green) >>> gs, (v & blue) >>> bs];
    },
  };
}
