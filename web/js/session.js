// One request and the session that may follow: the relay's messages, the
// WebRTC answer to the agent's offer, the safety code, the two channels and
// the end. Everything outside (socket, peer connection, screen, clock) comes
// in through `deps`, so tests drive it with stand-ins.

import { relayConnection } from './relay_connection.js';
import { safetyCode } from './safety_code.js';
import { outbox } from './outbox.js';
import { inputGate } from './input_gate.js';
import { pageOutcomes, refusalOutcome, endOutcome, errorOutcome } from './outcomes.js';

export const defaultTimings = {
  iceGatherMs: 10000, // the agent waits as long for its own candidates
  channelsMs: 30000, // from the answer to both channels open
  letGoMs: 2000, // after the supporter's end, the longest the peer connection is kept
};

// Only STUN and TURN entries of the form RTCPeerConnection takes.
export function iceServersFrom(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const s of list) {
    if (!s || typeof s !== 'object') continue;
    const urls = (Array.isArray(s.urls) ? s.urls : [s.urls]).filter(
      (u) => typeof u === 'string' && /^(stun|stuns|turn|turns):/.test(u));
    if (urls.length === 0) continue;
    const e = { urls };
    if (typeof s.username === 'string') e.username = s.username;
    if (typeof s.credential === 'string') e.credential = s.credential;
    out.push(e);
  }
  return out;
}

export class viewerSession {
  // request: { deviceId, pin, name, level }, already checked by the form.
  // view: onState(state), onSafetyCode(code), onLevel(level, verified),
  //       onInput(gate or null), onEnd(outcome).
  constructor(request, deps, view) {
    this.request = request;
    this.deps = deps;
    this.view = view;
    this.timings = { ...defaultTimings, ...deps.timings };
    this.state = '';
    this.sessionId = '';
    this.iceServers = [];
    this.pc = null;
    this.screen = null;
    this.input = null;
    this.gate = null;
    this.box = null;
    this.channelsTimer = null;
    this.letGoTimer = null;
    this.done = false; // the session is over for the page: shown, input stopped
    this.closed = false; // the peer connection and the relay socket are closed
  }

  start() {
    this.setState('contacting');
    this.relay = new relayConnection(this.deps.openSocket(), {
      onOpen: () => this.relay.send({ type: 'connect', ...this.request }),
      onMessage: (m) => this.onRelay(m),
      onClose: ({ opened, code }) =>
        this.finish(code === 1009 ? pageOutcomes.tooBig : opened ? pageOutcomes.serverLost : pageOutcomes.unreachable),
    });
  }

  // The supporter's "End session", or the tab going away. The page shows
  // the end and stops input at once, but the peer connection stays until
  // the agent has had the end through the relay and closed its side: closed
  // first, the agent could take the session for a lost connection.
  end() {
    if (this.done) return;
    const told = this.sessionId !== '' && this.relay.send({ type: 'end', sessionId: this.sessionId });
    this.finish(pageOutcomes.userEnded, { keepPeer: told && this.pc !== null });
  }

  setState(s) {
    this.state = s;
    this.view.onState(s);
  }

  mine(m) {
    return typeof m.sessionId === 'string' && m.sessionId === this.sessionId;
  }

  onRelay(m) {
    if (this.done) {
      // The relay knows no such session: nothing at the agent will close.
      if (m.type === 'error' && this.mine(m)) this.closeAll();
      return;
    }
    switch (m.type) {
      case 'session':
        if (this.sessionId || typeof m.sessionId !== 'string' || !m.sessionId) return;
        this.sessionId = m.sessionId;
        this.iceServers = iceServersFrom(m.iceServers);
        this.setState('asking');
        return;
      case 'connect-response':
        if (!this.mine(m) || this.state !== 'asking') return;
        if (m.accepted === true) this.setState('connecting');
        else this.finish(refusalOutcome(m.reason));
        return;
      case 'offer':
        if (!this.mine(m) || this.pc || typeof m.sdp !== 'string') return;
        // The level granted may be lower than asked; say so before the code.
        this.view.onLevel(typeof m.level === 'string' ? m.level : 'view', false);
        this.answer(m.sdp);
        return;
      case 'end':
        if (this.sessionId && m.sessionId !== undefined && !this.mine(m)) return;
        this.finish(endOutcome(m.code, m.reason));
        return;
      case 'error':
        // Every error ends the request; ones about another session do not
        // concern this one.
        if (m.sessionId !== undefined && this.sessionId && !this.mine(m)) return;
        this.finish(errorOutcome(m.code, m.message));
        return;
      default:
    }
  }

  async answer(offerSdp) {
    let pc;
    try {
      pc = this.pc = this.deps.newPeer({ iceServers: this.iceServers });
    } catch {
      this.endAfter(pageOutcomes.cannotAnswer);
      return;
    }
    pc.ondatachannel = (e) => this.onChannel(e.channel);
    pc.onconnectionstatechange = () => {
      if (pc.connectionState !== 'failed' && pc.connectionState !== 'closed') return;
      this.endAfter(pageOutcomes.peerLost);
      this.closeAll();
    };
    let answerSdp;
    try {
      await pc.setRemoteDescription({ type: 'offer', sdp: offerSdp });
      await pc.setLocalDescription(await pc.createAnswer());
      await this.gathered(pc);
      answerSdp = pc.localDescription.sdp;
    } catch {
      this.endAfter(pageOutcomes.cannotAnswer);
      return;
    }
    if (this.done) return;
    const code = await safetyCode(offerSdp, answerSdp, this.deps.subtle);
    if (this.done) return;
    if (!code) {
      this.endAfter(pageOutcomes.noFingerprint);
      return;
    }
    this.relay.send({ type: 'answer', sessionId: this.sessionId, sdp: answerSdp });
    this.view.onSafetyCode(code);
    this.setState('comparing');
    this.channelsTimer = this.deps.later(() => {
      if (!this.open(this.input) || !this.open(this.screen)) this.endAfter(pageOutcomes.noDirectConnection);
    }, this.timings.channelsMs);
  }

  // The relay carries no candidates of their own: the answer goes out with
  // all of them, once gathering is complete or its time is up.
  gathered(pc) {
    if (pc.iceGatheringState === 'complete') return Promise.resolve();
    return new Promise((resolve) => {
      const cancel = this.deps.later(resolve, this.timings.iceGatherMs);
      pc.onicegatheringstatechange = () => {
        if (pc.iceGatheringState !== 'complete') return;
        cancel();
        resolve();
      };
    });
  }

  open(ch) {
    return ch !== null && ch.readyState === 'open';
  }

  onChannel(ch) {
    if (this.done) {
      ch.close();
      return;
    }
    const known = (ch.label === 'screen' && !this.screen) || (ch.label === 'input' && !this.input);
    // The page closes its channels only with the peer connection: one that
    // closes after an end from this side is the agent letting go.
    if (known) {
      ch.onclose = () => {
        if (this.done) this.closeAll();
      };
    }
    if (ch.label === 'screen' && !this.screen) {
      this.screen = ch;
      ch.binaryType = 'arraybuffer';
      const sink = (this.screenSink = this.deps.newScreen());
      // The handler only hands the bytes over; decoding happens elsewhere.
      ch.onmessage = (e) => {
        if (e.data instanceof ArrayBuffer) sink.push(e.data);
      };
    } else if (ch.label === 'input' && !this.input) {
      this.input = ch;
      this.box = new outbox({
        send: (m) => {
          if (ch.readyState === 'open') ch.send(JSON.stringify(m));
        },
        now: this.deps.now,
        later: (fn, ms) => this.deps.later(fn, ms),
      });
      this.gate = new inputGate(this.box);
      ch.onmessage = (e) => this.onInputMessage(e.data);
      this.view.onInput(this.gate);
    } else {
      ch.close();
    }
  }

  // The agent's level message: which level was granted and whether the
  // person at the computer has confirmed the safety code.
  onInputMessage(data) {
    if (this.done || typeof data !== 'string') return;
    let m;
    try {
      m = JSON.parse(data);
    } catch {
      return;
    }
    if (!m || m.t !== 'level' || typeof m.level !== 'string' || typeof m.verified !== 'boolean') return;
    this.gate.setLevel(m.level, m.verified);
    this.view.onLevel(m.level, m.verified);
    if (m.verified && this.state === 'comparing') this.setState('active');
  }

  // Ends the session from this side: the relay and through it the agent are
  // told, then everything is closed.
  endAfter(outcome) {
    if (this.done) return;
    if (this.sessionId) this.relay.send({ type: 'end', sessionId: this.sessionId });
    this.finish(outcome);
  }

  // keepPeer: the peer connection and the relay socket stay until the agent
  // has closed its side, the relay knows no such session, or letGoMs pass.
  finish(outcome, { keepPeer = false } = {}) {
    if (this.done) return;
    this.done = true;
    if (this.channelsTimer) this.channelsTimer();
    if (this.gate) this.gate.releaseAll();
    if (this.box) this.box.clear();
    this.view.onInput(null);
    if (this.screen) this.screen.onmessage = null;
    if (this.screenSink) this.screenSink.close();
    this.state = 'ended';
    if (keepPeer) this.letGoTimer = this.deps.later(() => this.closeAll(), this.timings.letGoMs);
    else this.closeAll();
    this.view.onEnd(outcome);
  }

  closeAll() {
    if (this.closed) return;
    this.closed = true;
    if (this.letGoTimer) this.letGoTimer();
    if (this.pc) {
      try {
        this.pc.close();
      } catch {
        // closing twice is harmless
      }
    }
    this.relay.close();
  }
}
