// The form's fields, read the way people type them.

// "123 456 789", "123456789" or "123-456-789" give "123456789"; anything
// else gives "" (the form then says what a device ID looks like).
export function parseDeviceId(text) {
  const digits = String(text).trim().replace(/[\s-]+/g, '');
  return /^[0-9]{9}$/.test(digits) ? digits : '';
}

// Six digits; spaces people put in between are dropped.
export function parsePin(text) {
  const digits = String(text).replace(/\s+/g, '');
  return /^[0-9]{6}$/.test(digits) ? digits : '';
}

// The relay takes names of at most 100 bytes of UTF-8 (so fewer than 100
// characters when some are not ASCII); the agent shows at most 40.
export const maxNameBytes = 100;

// The name as sent: trimmed, inner runs of white space made one space.
// The agent cleans it again before the person at the computer sees it.
export function parseName(text) {
  const name = String(text).trim().replace(/\s+/g, ' ');
  return name.length > 0 && new TextEncoder().encode(name).length <= maxNameBytes ? name : '';
}
