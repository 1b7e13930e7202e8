// One request and session against stand-ins for the relay's socket and the
// browser's peer connection: what the page sends, when, and what it shows.
import { test } from 'node:test';
import { webcrypto } from 'node:crypto';
import assert from 'node:assert/strict';
import { viewerSession, iceServersFrom } from '../../web/js/session.js';
import { safetyCode } from '../../web/js/safety_code.js';

const offerSdp = 'v=0\r\na=fingerprint:sha-256 d1:0e:7c:42\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n';
const answerSdp = 'v=0\r\na=fingerprint:sha-256 3C:91:5E:0A\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n';

class fakeSocket {
  constructor() {
    this.readyState = 0;
    this.sent = [];
    this.closedWith = null;
  }
  send(text) {
    this.sent.push(JSON.parse(text));
  }
  close(code) {
    this.closedWith = code;
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen();
  }
  receive(m) {
    this.onmessage({ data: JSON.stringify(m) });
  }
  lose(code = 1006) {
    this.readyState = 3;
    this.onclose({ code });
  }
}

class fakePeer {
  constructor(config, answer) {
    this.config = config;
    this.answer = answer;
    this.iceGatheringState = 'new';
    this.connectionState = 'new';
    this.closed = false;
  }
  async setRemoteDescription(d) {
    this.remote = d;
  }
  async createAnswer() {
    return { type: 'answer', sdp: this.answer };
  }
  async setLocalDescription(d) {
    this.localDescription = d;
    queueMicrotask(() => {
      this.iceGatheringState = 'complete';
      if (this.onicegatheringstatechange) this.onicegatheringstatechange();
    });
  }
  close() {
    this.closed = true;
  }
  channel(label) {
    const ch = { label, readyState: 'open', sent: [], send: (t) => ch.sent.push(JSON.parse(t)), close() {} };
    // The agent closing its side of the channel.
    ch.closeFar = () => {
      ch.readyState = 'closed';
      if (ch.onclose) ch.onclose();
    };
    this.ondatachannel({ channel: ch });
    return ch;
  }
}

function rig({ answer = answerSdp } = {}) {
  const r = { states: [], codes: [], levels: [], ends: [], gates: [], timers: [], peers: [], screens: [] };
  r.socket = new fakeSocket();
  r.session = new viewerSession(
    { deviceId: '123456789', pin: '482913', name: 'Maria', level: 'full' },
    {
      openSocket: () => r.socket,
      newPeer: (config) => {
        const p = new fakePeer(config, answer);
        r.peers.push(p);
        return p;
      },
      newScreen: () => {
        const s = { got: [], closed: false, push: (b) => s.got.push(b), close: () => (s.closed = true) };
        r.screens.push(s);
        return s;
      },
      later: (fn, ms) => {
        const t = { fn, ms, cancelled: false };
        r.timers.push(t);
        return () => (t.cancelled = true);
      },
      now: () => 0,
      subtle: webcrypto.subtle,
    },
    {
      onState: (s) => r.states.push(s),
      onSafetyCode: (c) => r.codes.push(c),
      onLevel: (l, v) => r.levels.push([l, v]),
      onInput: (g) => r.gates.push(g),
      onEnd: (o) => r.ends.push(o),
    });
  r.session.start();
  r.fire = (ms) => r.timers.filter((t) => t.ms === ms && !t.cancelled).forEach((t) => t.fn());
  // The answer waits for the digest on another thread: wait for what it
  // leads to, within a bound.
  r.settle = async () => {
    for (let i = 0; i < 200 && r.codes.length === 0 && r.ends.length === 0; i++) {
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
  };
  return r;
}

const sid = 'a'.repeat(32);

async function toOffer(r) {
  r.socket.open();
  r.socket.receive({ v: 1, type: 'session', sessionId: sid, iceServers: [{ urls: ['stun:127.0.0.1:3478'] }] });
  r.socket.receive({ v: 1, type: 'connect-response', sessionId: sid, accepted: true });
  r.socket.receive({ v: 1, type: 'offer', sessionId: sid, sdp: offerSdp, level: 'full' });
  await r.settle();
}

test('a whole session: request, answer, safety code, confirmation, input, end', async () => {
  const r = rig();
  await toOffer(r);
  assert.deepEqual(r.socket.sent[0], { v: 1, type: 'connect', deviceId: '123456789', pin: '482913', name: 'Maria', level: 'full' });
  assert.deepEqual(r.peers[0].config, { iceServers: [{ urls: ['stun:127.0.0.1:3478'] }] });
  assert.deepEqual(r.peers[0].remote, { type: 'offer', sdp: offerSdp });
  assert.deepEqual(r.socket.sent[1], { v: 1, type: 'answer', sessionId: sid, sdp: answerSdp });
  assert.deepEqual(r.codes, [await safetyCode(offerSdp, answerSdp, webcrypto.subtle)]);
  assert.deepEqual(r.states, ['contacting', 'asking', 'connecting', 'comparing']);

  const input = r.peers[0].channel('input');
  const screen = r.peers[0].channel('screen');
  const buf = new ArrayBuffer(8);
  screen.onmessage({ data: buf });
  assert.equal(r.screens[0].got[0], buf, 'screen bytes handed over untouched');

  const gate = r.gates[0];
  input.onmessage({ data: '{"level":"full","t":"level","verified":false}' });
  gate.keyDown('KeyA');
  assert.deepEqual(input.sent, [], 'nothing before the confirmation');
  input.onmessage({ data: '{"level":"full","t":"level","verified":true}' });
  assert.equal(r.states.at(-1), 'active');
  assert.deepEqual(r.levels, [['full', false], ['full', false], ['full', true]], 'from the offer, then the agent');
  gate.keyDown('KeyA');
  assert.deepEqual(input.sent, [{ t: 'kd', code: 'KeyA' }]);

  r.fire(30000);
  assert.equal(r.ends.length, 0, 'both channels open: the wait for them does not end the session');
  r.session.end();
  assert.deepEqual(input.sent.at(-1), { t: 'release' }, 'held keys let go at the end');
  assert.deepEqual(r.socket.sent.at(-1), { v: 1, type: 'end', sessionId: sid });
  assert.ok(r.screens[0].closed);
  assert.equal(r.ends[0].title, 'You ended the session.');
  assert.equal(r.gates.at(-1), null);
  r.session.end();
  assert.equal(r.ends.length, 1, 'ends once');
});

// After "End session" the page shows the end at once but keeps the peer
// connection until the agent has had the end and let go; closed before, the
// agent may see a lost connection instead of the viewer leaving.
test('End session keeps the peer connection until the agent lets go, the relay knows no session, or 2 s pass', async () => {
  const cases = [
    ['the agent closes its channels', (r, ch) => ch.closeFar()],
    ['the relay knows no such session', (r) =>
      r.socket.receive({ v: 1, type: 'error', sessionId: sid, code: 'unknown-session', message: 'x' })],
    ['the agent never lets go', (r) => r.fire(2000)],
    ['the peer connection fails', (r) => {
      r.peers[0].connectionState = 'failed';
      r.peers[0].onconnectionstatechange();
    }],
  ];
  for (const [what, letGo] of cases) {
    const r = rig();
    await toOffer(r);
    const input = r.peers[0].channel('input');
    r.peers[0].channel('screen');
    input.onmessage({ data: '{"level":"full","t":"level","verified":true}' });
    r.session.end();
    assert.deepEqual(r.ends.map((o) => o.title), ['You ended the session.'], what);
    assert.deepEqual(r.socket.sent.at(-1), { v: 1, type: 'end', sessionId: sid }, what);
    // The relay's own answer is not yet the agent letting go.
    r.socket.receive({ v: 1, type: 'end', sessionId: sid, code: 'viewer-ended', reason: 'Ended.' });
    assert.ok(!r.peers[0].closed && r.socket.closedWith === null, `${what}: still open`);
    letGo(r, input);
    assert.ok(r.peers[0].closed, `${what}: peer connection closed`);
    assert.equal(r.socket.closedWith, 1000, `${what}: relay socket closed`);
    assert.equal(r.ends.length, 1, what);
  }

  // Before the answer there is no peer connection to keep.
  const early = rig();
  early.socket.open();
  early.socket.receive({ v: 1, type: 'session', sessionId: sid, iceServers: [] });
  early.session.end();
  assert.deepEqual(early.socket.sent.at(-1), { v: 1, type: 'end', sessionId: sid });
  assert.equal(early.socket.closedWith, 1000);
});

test('refusals, relay errors and ends show their words and close the request', async () => {
  const cases = [
    [{ type: 'connect-response', sessionId: sid, accepted: false, reason: 'Wrong PIN.' }, 'Wrong PIN.'],
    [{ type: 'connect-response', sessionId: sid, accepted: false, reason: 'The remote user declined the request.' },
      'The remote user declined the request.'],
    [{ type: 'error', code: 'device-offline', message: 'x' }, 'The remote computer is not online.'],
    [{ type: 'end', sessionId: sid, code: 'offer-timeout', reason: 'x' }, 'The remote computer did not answer in time.'],
    [{ type: 'end', sessionId: sid, code: 'agent-ended', reason: 'Ended by the person at this computer' },
      'Ended by the person at this computer'],
  ];
  for (const [m, title] of cases) {
    const r = rig();
    r.socket.open();
    r.socket.receive({ v: 1, type: 'session', sessionId: sid, iceServers: [] });
    r.socket.receive({ v: 1, ...m });
    assert.deepEqual(r.ends.map((o) => o.title), [title], JSON.stringify(m));
    assert.equal(r.socket.closedWith, 1000);
  }
});

test('messages for another session are ignored', async () => {
  const r = rig();
  r.socket.open();
  r.socket.receive({ v: 1, type: 'session', sessionId: sid, iceServers: [] });
  r.socket.receive({ v: 1, type: 'connect-response', sessionId: 'other', accepted: false, reason: 'Wrong PIN.' });
  r.socket.receive({ v: 1, type: 'end', sessionId: 'other', code: 'agent-ended', reason: 'Connection lost' });
  r.socket.receive({ v: 1, type: 'offer', sessionId: 'other', sdp: offerSdp, level: 'full' });
  r.socket.receive({ v: 1, type: 'session', sessionId: 'b'.repeat(32), iceServers: [] });
  r.socket.onmessage({ data: 'not json' });
  r.socket.onmessage({ data: '[1]' });
  await new Promise((resolve) => setTimeout(resolve, 20));
  assert.deepEqual(r.ends, []);
  assert.deepEqual(r.peers, []);
  assert.equal(r.session.sessionId, sid);
});

test('the server unreachable, lost, or refusing the size, each in its words', () => {
  const cases = [
    [(s) => s.lose(1006), 'Could not reach the server.'],
    [(s) => (s.open(), s.lose(1006)), 'Lost the connection to the server.'],
    [(s) => (s.open(), s.lose(1009)), 'The request was too large for the server.'],
  ];
  for (const [act, title] of cases) {
    const r = rig();
    act(r.socket);
    assert.deepEqual(r.ends.map((o) => o.title), [title]);
  }
});

test('an answer without a fingerprint is never sent, and the session ends', async () => {
  const r = rig({ answer: 'v=0\r\na=fingerprint:sha-1 AA:BB\r\n' });
  await toOffer(r);
  assert.ok(!r.socket.sent.some((m) => m.type === 'answer'));
  assert.deepEqual(r.codes, []);
  assert.deepEqual(r.socket.sent.at(-1), { v: 1, type: 'end', sessionId: sid });
  assert.match(r.ends[0].title, /Security check failed/);
});

test('channels that never open end the session; a failed peer connection too', async () => {
  const r = rig();
  await toOffer(r);
  r.fire(30000);
  assert.equal(r.ends[0].title, 'Could not open a direct connection to the remote computer.');
  assert.deepEqual(r.socket.sent.at(-1), { v: 1, type: 'end', sessionId: sid });

  const f = rig();
  await toOffer(f);
  f.peers[0].connectionState = 'failed';
  f.peers[0].onconnectionstatechange();
  assert.equal(f.ends[0].title, 'The connection to the remote computer was lost.');
});

test('ICE servers are taken only in the form the browser accepts', () => {
  assert.deepEqual(iceServersFrom([
    { urls: 'stun:127.0.0.1:3478' },
    { urls: ['turn:127.0.0.1:3478?transport=udp', 5, 'http://x'], username: 'u', credential: 'c' },
    { urls: [] }, 'stun:x', null, { urls: 'javascript:alert(1)' },
  ]), [
    { urls: ['stun:127.0.0.1:3478'] },
    { urls: ['turn:127.0.0.1:3478?transport=udp'], username: 'u', credential: 'c' },
  ]);
  assert.deepEqual(iceServersFrom(undefined), []);
});
