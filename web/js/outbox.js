// The page's side of the agent's rate limit. The agent takes 250 input
// messages per calendar second and refuses the rest; the page sends at most
// `budget` per sliding second (125 by default), so even when the network
// bunches a second and a half of messages into one, the agent never sees
// more than it takes. What is over budget waits in order; pointer moves and
// wheel turns waiting at the tail merge into one.

export class outbox {
  // send(message): hands one message to the channel; now(): milliseconds;
  // later(fn, ms): runs fn after ms (the page's setTimeout, a test's clock).
  constructor({ send, now, later, budget = 125, windowMs = 1000, maxQueued = 256 }) {
    Object.assign(this, { send, now, later, budget, windowMs, maxQueued });
    this.sent = []; // times of the sends inside the window
    this.queue = [];
    this.timer = false;
  }

  // Queues one message; false when it was dropped because too much waits.
  // Releases of keys and buttons are never dropped: losing one would leave
  // the key down on the remote computer.
  push(m) {
    const last = this.queue[this.queue.length - 1];
    if (last && last.t === 'mm' && m.t === 'mm') {
      this.queue[this.queue.length - 1] = m;
    } else if (last && last.t === 'wh' && m.t === 'wh' && canMergeWheel(last, m)) {
      this.queue[this.queue.length - 1] = { t: 'wh', dx: last.dx + m.dx, dy: last.dy + m.dy };
    } else if (this.queue.length >= this.maxQueued && m.t !== 'ku' && m.t !== 'mu') {
      return false;
    } else {
      this.queue.push(m);
    }
    this.flush();
    return true;
  }

  // "release" goes out at once: the agent neither counts nor limits it. The
  // presses and moves still waiting would follow it, so they are dropped;
  // text still waiting stays.
  release() {
    this.queue = this.queue.filter((m) => m.t === 'text');
    this.send({ t: 'release' });
  }

  // Everything waiting is forgotten (the session is over).
  clear() {
    this.queue = [];
  }

  flush() {
    const now = this.now();
    while (this.sent.length > 0 && this.sent[0] <= now - this.windowMs) this.sent.shift();
    while (this.queue.length > 0 && this.sent.length < this.budget) {
      this.sent.push(now);
      this.send(this.queue.shift());
    }
    if (this.queue.length > 0 && !this.timer) {
      this.timer = true;
      this.later(() => {
        this.timer = false;
        this.flush();
      }, Math.max(1, this.sent[0] + this.windowMs - now));
    }
  }
}

function canMergeWheel(a, b) {
  return Math.abs(a.dx + b.dx) <= 5 && Math.abs(a.dy + b.dy) <= 5;
}
