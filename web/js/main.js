// The page: the form, the session's status, the safety code, the remote
// screen and the outcome. Rules live in the other modules; this one only
// wires them to the document.

import { parseDeviceId, parsePin, parseName } from './device_id.js';
import { levelNames } from './levels.js';
import { viewerSession } from './session.js';
import { viewerSocketUrl } from './relay_connection.js';
import { pageOutcomes } from './outcomes.js';
import { newScreenView, readout, screenSupported } from './screen_view.js';
import { captureInput } from './input_capture.js';

const $ = (id) => document.getElementById(id);
const form = $('connect-form');
const connectButton = $('connect');
const statusLine = $('status');
const outcomeBox = $('outcome');
const sessionBox = $('session');
const codeBox = $('safety-code-box');
const codeOut = $('safety-code');
const confirmLine = $('confirmation');
const accessLine = $('access');
const rateLine = $('readout');
const hintLine = $('hint');
const screenBox = $('screen');
const pictureHost = $('picture');
const keys = $('keys');

const statusTexts = {
  contacting: 'Contacting the server\u2026',
  asking: 'Waiting for the person at the computer to accept\u2026',
  connecting: 'Accepted. Connecting to the remote computer\u2026',
  comparing: 'Connected. Compare the safety code before anything is shown.',
  active: 'Connected.',
};

let session = null;
let picture = { w: 0, h: 0 };
let lastStats = null;
let lastStatsAt = 0;
let hintTimer = 0;

function say(text) {
  hintLine.textContent = text;
  clearTimeout(hintTimer);
  hintTimer = setTimeout(() => (hintLine.textContent = ''), 5000);
}

const input = captureInput({ screen: screenBox, keys, picture: () => picture, say });

const fields = [
  { el: $('device-id'), error: $('device-id-error'), parse: parseDeviceId,
    says: 'A device ID has nine digits, for example 123 456 789.' },
  { el: $('pin'), error: $('pin-error'), parse: parsePin, says: 'The PIN has six digits.' },
  { el: $('name'), error: $('name-error'), parse: parseName,
    says: 'Type your name, so that the person at the computer knows who asks (at most 100 letters, fewer with accents).' },
];

function readForm() {
  let ok = true;
  const values = [];
  for (const f of fields) {
    const v = f.parse(f.el.value);
    f.error.textContent = v ? '' : f.says;
    f.el.setAttribute('aria-invalid', v ? 'false' : 'true');
    if (!v && ok) f.el.focus();
    ok = ok && Boolean(v);
    values.push(v);
  }
  if (!ok) return null;
  const [deviceId, pin, name] = values;
  return { deviceId, pin, name, level: $('level').value };
}

function showOutcome(o) {
  outcomeBox.replaceChildren();
  if (!o) {
    outcomeBox.hidden = true;
    return;
  }
  const title = document.createElement('p');
  title.className = 'outcome-title';
  title.textContent = o.title;
  outcomeBox.append(title);
  if (o.hint) {
    const hint = document.createElement('p');
    hint.textContent = o.hint;
    outcomeBox.append(hint);
  }
  outcomeBox.dataset.tone = o.tone;
  outcomeBox.hidden = false;
}

function setBusy(busy) {
  connectButton.disabled = busy;
  for (const f of form.elements) if (f !== connectButton) f.disabled = busy;
  sessionBox.hidden = !busy;
}

function start(request) {
  showOutcome(null);
  codeBox.hidden = true;
  screenBox.hidden = true;
  accessLine.textContent = '';
  rateLine.textContent = '';
  confirmLine.textContent = '';
  picture = { w: 0, h: 0 };
  lastStats = null;
  setBusy(true);

  const s = new viewerSession(request, {
    openSocket: () => new WebSocket(viewerSocketUrl(location)),
    newPeer: (config) => new RTCPeerConnection(config),
    newScreen: () => {
      screenBox.hidden = false;
      return newScreenView(pictureHost, {
        onSize: (w, h) => {
          if (picture.w === 0) screenBox.scrollIntoView({ block: 'nearest' });
          picture = { w, h };
        },
        onStats: (figures) => {
          const now = performance.now();
          rateLine.textContent = readout(lastStats, figures, now - lastStatsAt);
          lastStats = figures;
          lastStatsAt = now;
        },
      });
    },
    later: (fn, ms) => {
      const t = setTimeout(fn, ms);
      return () => clearTimeout(t);
    },
    now: () => performance.now(),
  }, {
    onState: (state) => {
      statusLine.textContent = statusTexts[state] || '';
    },
    onSafetyCode: (code) => {
      const [a, b] = code.split(' ');
      const first = document.createElement('span');
      const second = document.createElement('span');
      first.textContent = a;
      second.textContent = b;
      codeOut.replaceChildren(first, ' ', second);
      confirmLine.textContent = 'Waiting for the person at the computer to confirm the code\u2026';
      codeBox.hidden = false;
    },
    onLevel: (level, verified) => {
      confirmLine.textContent = verified
        ? 'The person at the computer confirmed the code.'
        : 'Waiting for the person at the computer to confirm the code\u2026';
      confirmLine.dataset.verified = String(verified);
      accessLine.textContent = 'Access: ' + (levelNames[level] || levelNames.view);
    },
    onInput: (gate) => input.setGate(gate),
    onEnd: (outcome) => {
      session = null;
      setBusy(false);
      statusLine.textContent = '';
      screenBox.hidden = true;
      pictureHost.replaceChildren();
      showOutcome(outcome);
      connectButton.focus();
    },
  });
  session = s;
  s.start();
}

form.addEventListener('submit', (e) => {
  e.preventDefault();
  if (session) return;
  // WebCrypto, which the safety code needs, exists only in secure contexts.
  if (!window.isSecureContext) {
    showOutcome(pageOutcomes.notSecure);
    return;
  }
  if (!screenSupported() || typeof RTCPeerConnection !== 'function' || !globalThis.crypto?.subtle) {
    showOutcome(pageOutcomes.unsupported);
    return;
  }
  const request = readForm();
  if (request) start(request);
});

$('end').addEventListener('click', () => {
  if (session) session.end();
});

$('fullscreen').addEventListener('click', () => {
  if (document.fullscreenElement) document.exitFullscreen();
  else screenBox.requestFullscreen().then(() => keys.focus({ preventScroll: true })).catch(() => {});
});

// Closing or leaving the tab ends the session for the other side too.
window.addEventListener('pagehide', () => {
  if (session) session.end();
});
