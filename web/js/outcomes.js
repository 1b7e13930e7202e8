// Every way a request or a session can end, in words the supporter can act
// on. The agent's own texts are shown as it sends them (the person at the
// computer may quote them), with a line on what to do next; the relay's and
// the page's codes become sentences here and are never shown raw.

function outcome(title, hint = '', tone = 'problem') {
  return { title, hint, tone };
}

const tryAgain = 'Try again.';

// The agent's refusals of a request ("connect-response" with a reason).
const refusals = {
  'This computer is busy with another session.': 'Try again when the current session has ended.',
  'Too many wrong PINs from your network. Try again later.':
    'Wait a while, then ask the person at the computer for the PIN on their screen.',
  'Wrong PIN.': 'Ask the person at the computer for the PIN on their screen and try again.',
  'The remote user declined the request.': 'The person at the computer said no, or did not answer in time.',
  'Could not start connection.': 'The remote computer could not set up the connection. ' + tryAgain,
};

// The agent's reasons for ending a session.
const agentEnds = {
  'Could not create offer': 'The remote computer could not set up the connection. ' + tryAgain,
  'Bad answer from viewer':
    'The remote computer could not use this browser\u2019s answer. Try again, or use a current Chrome, Edge or Firefox.',
  'Security check failed (no encryption fingerprint)': 'The connection could not be secured, so it was closed. ' + tryAgain,
  'Safety code was not confirmed':
    'The person at the computer did not confirm the safety code. Connect again and read the new code to them.',
  'Connection lost': 'The direct connection to the remote computer was lost. ' + tryAgain,
  'Maximum session time reached': 'The session reached the longest time the remote computer allows. Connect again to go on.',
  'Ended by the person at this computer': 'The person at the remote computer ended the session.',
};

// The relay's own ends of a session, by code.
const relayEnds = {
  'agent-offline': outcome('The remote computer went offline.', 'Ask the person at the computer to start Tolvane again.'),
  'offer-timeout': outcome('The remote computer did not answer in time.',
    'The person at the computer may not have seen the question. Ask them, then try again.'),
  'viewer-ended': outcome('You ended the session.', '', 'info'),
  'server-shutdown': outcome('The server is restarting.', 'Try again in a minute.'),
};

// The relay's errors, by code.
const relayErrors = {
  'bad-message': outcome('The server did not understand this page.', 'Reload the page and try again.'),
  'unsupported-version': outcome('This page is older than the server.', 'Reload the page and try again.'),
  'bad-request': outcome('The server refused the request.', 'Check the device ID, the PIN and your name.'),
  'busy': outcome('A request is already under way.', 'Wait for it to finish, then try again.'),
  'device-busy': outcome('The remote computer has too many requests waiting.',
    'Wait a minute, or ask the person at the computer whether someone else is connecting.'),
  'server-busy': outcome('The server is too busy right now.', 'Try again in a minute.'),
  'device-offline': outcome('The remote computer is not online.',
    'Check the device ID, and ask the person at the computer to start Tolvane.'),
  'unknown-session': outcome('The server no longer knows this session.', 'Connect again.'),
  'rate-limited': outcome('Too many attempts from your network.', 'Wait a minute, then try again.'),
  'too-many-connections': outcome('Too many connections from your network.', 'Close other Tolvane tabs, then try again.'),
  'idle-timeout': outcome('The connection to the server was idle for too long.', tryAgain),
  'server-shutdown': outcome('The server is restarting.', 'Try again in a minute.'),
};

// What the page itself finds.
export const pageOutcomes = {
  unreachable: outcome('Could not reach the server.', 'Check your internet connection and try again.'),
  serverLost: outcome('Lost the connection to the server.', 'Check your internet connection and try again.'),
  tooBig: outcome('The request was too large for the server.', 'Reload the page and try again.'),
  noDirectConnection: outcome('Could not open a direct connection to the remote computer.',
    'A firewall may be in the way. Try again, or from another network.'),
  peerLost: outcome('The connection to the remote computer was lost.', tryAgain),
  noFingerprint: outcome('Security check failed: the connection has no encryption fingerprint.',
    'The session was closed before anything was shown. ' + tryAgain),
  cannotAnswer: outcome('This browser could not answer the remote computer.',
    'Try again, or use a current Chrome, Edge or Firefox.'),
  unsupported: outcome('This browser cannot show the remote screen.', 'Use a current Chrome, Edge or Firefox.'),
  notSecure: outcome('This page was not opened over a secure connection.',
    'Open the address that starts with https:// and try again.'),
  userEnded: outcome('You ended the session.', '', 'info'),
};

// Texts that came over the network are shown as text, never as markup, and
// kept to a readable length.
function plain(text, fallback) {
  const s = typeof text === 'string' ? text.replace(/[\u0000-\u001f\u007f]+/g, ' ').trim() : '';
  return s ? s.slice(0, 200) : fallback;
}

export function refusalOutcome(reason) {
  const title = plain(reason, 'The remote computer refused the request.');
  return outcome(title, Object.hasOwn(refusals, title) ? refusals[title] : '');
}

export function endOutcome(code, reason) {
  if (code !== 'agent-ended' && Object.hasOwn(relayEnds, code)) return relayEnds[code];
  const title = plain(reason, 'The session ended.');
  return outcome(title, Object.hasOwn(agentEnds, title) ? agentEnds[title] : '');
}

// The relay's plain message adds what only it knows (which field of the
// request it refused).
export function errorOutcome(code, message) {
  if (Object.hasOwn(relayErrors, code)) {
    const o = relayErrors[code];
    return code === 'bad-request' ? outcome(o.title, plain(message, o.hint)) : o;
  }
  return outcome(plain(message, 'The server refused the request.'), tryAgain);
}

// For the tests: every text this module knows.
export const knownAgentTexts = { refusals: Object.keys(refusals), ends: Object.keys(agentEnds) };
export const knownRelayCodes = { ends: Object.keys(relayEnds), errors: Object.keys(relayErrors) };
