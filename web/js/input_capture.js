// The browser's pointer, wheel, keyboard and clipboard events on the remote
// screen, turned into calls of the session's input gate. Keys go to the
// remote computer only while the screen has the focus (a click on it, or
// Tab to it); Escape twice in quick succession gives the keyboard back to
// the page.

import { keyMap } from './key_map.js';
import { pointerPosition } from './pointer_map.js';
import { agentButton, wheelNotches, typedCharacter } from './input_rules.js';

const escapeTwiceMs = 600;

// screen: the element around the canvas; keys: a focusable text area laid
// over it that takes keys, typed and composed text and pastes; picture():
// { w, h } of the remote picture; say(text): a short hint for the supporter.
export function captureInput({ screen, keys, picture, say }) {
  let gate = null;
  const notches = new wheelNotches();
  let lastEscape = -Infinity;

  const position = (e, clamp = false) => {
    const r = screen.getBoundingClientRect();
    const { w, h } = picture();
    return pointerPosition(e.clientX - r.left, e.clientY - r.top, r.width, r.height, w, h, clamp);
  };
  const releaseAll = () => {
    if (gate) gate.releaseAll();
  };
  const on = (target, type, fn, options) => {
    target.addEventListener(type, fn, options);
    return () => target.removeEventListener(type, fn, options);
  };

  const offs = [
    on(screen, 'pointermove', (e) => {
      if (!gate) return;
      const events = typeof e.getCoalescedEvents === 'function' ? e.getCoalescedEvents() : [];
      gate.move(position(events.length > 0 ? events[events.length - 1] : e));
    }),
    on(screen, 'pointerdown', (e) => {
      keys.focus({ preventScroll: true });
      if (!gate) return;
      e.preventDefault();
      screen.setPointerCapture(e.pointerId);
      gate.buttonDown(agentButton(e.button), position(e));
    }),
    on(screen, 'pointerup', (e) => {
      if (gate) gate.buttonUp(agentButton(e.button), position(e, true));
    }),
    on(screen, 'pointercancel', releaseAll),
    on(screen, 'contextmenu', (e) => e.preventDefault()),
    on(screen, 'wheel', (e) => {
      if (!gate || !gate.can('mouse')) return;
      e.preventDefault();
      gate.wheel(notches.add(e.deltaX, e.deltaY, e.deltaMode));
    }, { passive: false }),

    on(keys, 'keydown', (e) => {
      if (!gate || e.isComposing || e.keyCode === 229) return;
      if (e.code === 'Escape' && !e.repeat) {
        if (e.timeStamp - lastEscape < escapeTwiceMs) {
          lastEscape = -Infinity;
          releaseAll();
          keys.blur();
          say('The keyboard is back on this page. Click the screen to give it to the remote computer.');
          return;
        }
        lastEscape = e.timeStamp;
      }
      if (gate.can('text')) {
        const ch = typedCharacter(e);
        if (ch) {
          e.preventDefault();
          gate.text(ch);
          return;
        }
        // Dead keys compose in the text area; Ctrl+V pastes this computer's
        // clipboard through the paste event.
        if (e.key === 'Dead' || ((e.ctrlKey || e.metaKey) && e.code === 'KeyV')) return;
      }
      if (!gate.can('keyboard') || !keyMap.has(e.code)) return;
      e.preventDefault();
      const why = gate.keyDown(e.code);
      if (why === 'system') say('System keys need full control.');
      else if (why === 'too-many') say('Too many keys are held down at once.');
    }),
    on(keys, 'keyup', (e) => {
      if (!gate || !keyMap.has(e.code)) return;
      if (gate.can('keyboard')) e.preventDefault();
      gate.keyUp(e.code);
    }),
    // Text the browser inserts itself: composed characters, input methods,
    // and characters typed by tools without a key of their own.
    on(keys, 'input', (e) => {
      if (e.isComposing) return;
      const text = keys.value;
      keys.value = '';
      if (gate && text) gate.text(text);
    }),
    on(keys, 'compositionend', () => {
      const text = keys.value;
      keys.value = '';
      if (gate && text) gate.text(text);
    }),
    on(keys, 'paste', (e) => {
      e.preventDefault();
      if (!gate) return;
      const cut = gate.text(e.clipboardData ? e.clipboardData.getData('text/plain') : '');
      if (cut === null) say('Pasting text needs full control.');
      else if (cut) say('Only the first 10,000 characters were pasted.');
    }),
    on(keys, 'blur', releaseAll),
    on(window, 'blur', releaseAll),
    on(document, 'visibilitychange', () => {
      if (document.visibilityState !== 'visible') releaseAll();
    }),
    // Keys the browser would take itself (Ctrl+W, Ctrl+T) can only be held
    // in full screen; ask for them whenever the pointer is over the screen.
    on(screen, 'pointerenter', () => {
      if (document.fullscreenElement && navigator.keyboard && navigator.keyboard.lock) {
        navigator.keyboard.lock().catch(() => {});
      }
    }),
    on(screen, 'pointerleave', () => {
      if (navigator.keyboard && navigator.keyboard.unlock) navigator.keyboard.unlock();
    }),
  ];

  return {
    setGate(g) {
      if (gate && gate !== g) gate.releaseAll();
      gate = g;
    },
    detach() {
      releaseAll();
      gate = null;
      for (const off of offs) off();
    },
  };
}
