// Key combinations as texts ("Ctrl+Shift+P"), without a DOM.

export const DEFAULT_BINDINGS = Object.freeze({
  'command-palette': 'Ctrl+Shift+P',
  'focus-input': 'Ctrl+L',
  connect: 'Ctrl+Shift+C',
  disconnect: 'Ctrl+Shift+D',
  'toggle-right-dock': 'Ctrl+B',
  'toggle-left-dock': 'Ctrl+Shift+B',
});

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

// The lookup form: parts trimmed, lower-cased and sorted, so the order and case in
// which a combination was written do not matter.
export function normalizeKey(combo) {
  return String(combo)
    .split('+')
    .map((p) => p.trim().toLowerCase())
    .sort()
    .join('+');
}

export function isModifierKey(key) {
  return MODIFIER_KEYS.has(key);
}

// Letters and digits by physical position, so a shortcut stays on its key whatever
// the layout; other keys by the character they produce.
export function eventToKeyCombo(ev) {
  const parts = [];
  if (ev.ctrlKey) parts.push('Ctrl');
  if (ev.shiftKey) parts.push('Shift');
  if (ev.altKey) parts.push('Alt');
  if (ev.metaKey) parts.push('Meta');
  const code = typeof ev.code === 'string' ? ev.code : '';
  const value = typeof ev.key === 'string' ? ev.key : '';
  let key;
  if (/^Key[A-Z]$/.test(code)) key = code.slice(3);
  else if (/^Digit[0-9]$/.test(code)) key = code.slice(5);
  else if (value === ' ') key = 'Space';
  else if ([...value].length === 1) key = value.toUpperCase();
  else key = value;
  if (!MODIFIER_KEYS.has(key)) parts.push(key);
  return parts.join('+');
}

export function formatKeyCombo(combo) {
  return typeof combo === 'string' ? combo : '';
}

// A stored override counts only as a non-empty text.
export function usableCombo(v) {
  return typeof v === 'string' && v.trim() !== '' ? v : null;
}
