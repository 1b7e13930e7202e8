// The four access levels and what each lets the supporter do. The agent
// applies the same table; the page uses it to send nothing a level forbids.

export const levelOrder = ['view', 'limited', 'standard', 'full'];

const caps = {
  view: [],
  limited: ['mouse'],
  standard: ['mouse', 'keyboard'],
  full: ['mouse', 'keyboard', 'system_keys', 'text'],
};

// The capabilities of a level; none for anything that is not a level.
export function levelCaps(level) {
  return new Set(Object.hasOwn(caps, level) ? caps[level] : []);
}

// What the supporter reads in the form and in the session's status line.
export const levelNames = {
  view: 'View only',
  limited: 'Limited (mouse only)',
  standard: 'Standard (mouse + keyboard)',
  full: 'Full control',
};
