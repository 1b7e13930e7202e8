// The page's WebSocket to tolvane-relay: version-1 JSON objects in text
// messages, and one callback for what arrives and one for the end.

export const protocolVersion = 1;

export function viewerSocketUrl(location) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/ws/viewer`;
}

export class relayConnection {
  // socket: a WebSocket (or a test's stand-in) not yet open.
  // onMessage(object) for each JSON object; onClose({ opened, code }) once.
  constructor(socket, { onOpen, onMessage, onClose }) {
    this.socket = socket;
    this.opened = false;
    this.closed = false;
    socket.onopen = () => {
      this.opened = true;
      onOpen();
    };
    socket.onmessage = (e) => {
      if (this.closed || typeof e.data !== 'string') return;
      let m;
      try {
        m = JSON.parse(e.data);
      } catch {
        return;
      }
      if (m && typeof m === 'object' && !Array.isArray(m) && typeof m.type === 'string') onMessage(m);
    };
    socket.onclose = (e) => {
      if (this.closed) return;
      this.closed = true;
      onClose({ opened: this.opened, code: e.code });
    };
    socket.onerror = () => {}; // a close event always follows
  }

  send(m) {
    if (this.closed || this.socket.readyState !== 1) return false;
    this.socket.send(JSON.stringify({ v: protocolVersion, ...m }));
    return true;
  }

  // Queued messages still go out before the close.
  close() {
    this.closed = true;
    try {
      this.socket.close(1000);
    } catch {
      // already closing
    }
  }
}
